#pragma once
// TfPrin: the runner window. A small status display of the one-shot worker: it shows
// what its TControladorJob tells it (the action and the user, the elapsed time and
// memory, the stage with the products done), and asks the controller when it may
// close. It starts nothing, decides nothing and writes no row.
//
// Thread rule: the widgets are touched on the UI thread only; the controller's signals
// reach them queued.

#include <QWidget>

#include "runner/ControladorJob.h"

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;

class TfPrin : public QWidget {
  Q_OBJECT

 public:
  // Shows what `controlador` reports; it must outlive the window.
  explicit TfPrin(TControladorJob &controlador, QWidget *parent = nullptr);
  ~TfPrin() override;

  // Window parts named as the layout names them.
  QFrame *pInfo;
  QLineEdit *edRel, *edUser, *edData, *edHora;
  QLabel *lTempo, *lMemory, *lFase;
  QProgressBar *pbProdutos;

 protected:
  void closeEvent(QCloseEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  void BuildLayout();
  void FormCreate();
  // The progress tick's report: shown unless the window is minimised.
  void Mostra(const TJobRunner::Progresso &p);

  TControladorJob &controlador_;
  bool minimizado_ = true;  // until the window says otherwise: nothing to refresh
};
