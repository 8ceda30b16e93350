#pragma once
// TfPrin: the runner window. A small status display and the job flow of the one-shot
// worker: on the first tick of `tmr` (about one second after the loop starts) it reads
// its argument, deciphers the parameter package, records "INICIOU", runs the action,
// records "TERMINOU" (or "ERRO: " and the message) and ends the process.
//
// Thread rule: everything here runs on the UI thread except TempoTimer, which runs on
// the thread of `Tempo` and reaches the labels only through queued calls it never waits
// for. The destructor stops and joins that thread first.

#include <QString>
#include <QStringList>
#include <QTime>
#include <QWidget>
#include <atomic>
#include <memory>

#include "platform/Dataset.h"

class QFrame;
class QLabel;
class QLineEdit;
class QTimer;
class Tdms;
class UreApplication;
namespace plat {
class ThreadTimer;
}

class TfPrin : public QWidget {
  Q_OBJECT

 public:
  // `app` receives AppException as its exception handler; `args` are the program's
  // arguments without the program name (only the first is looked at).
  TfPrin(Tdms &dm, UreApplication *app, QStringList args, QWidget *parent = nullptr);
  ~TfPrin() override;

  // Job state (read by the tests).
  QTime hI;
  bool Completou = false;
  bool ForcaSaida = false;
  QString Marcador;
  plat::Dataset mParams;

  // Window parts named as the layout names them.
  QFrame *pInfo;
  QLineEdit *edRel, *edUser, *edData, *edHora;
  QLabel *lTempo, *lMemory;
  QTimer *tmr, *tSair;
  std::unique_ptr<plat::ThreadTimer> Tempo;

  static void JsonToDataset(plat::Dataset &table, const QString &text);
  // Returns false when the database refused the row (see ::AtualizaMonitor).
  bool AtualizaMonitor(const QString &indicador, const QString &login, const QString &estado);
  void AppException(const QString &message);

 protected:
  void closeEvent(QCloseEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  void BuildLayout();
  void FormCreate();
  void tmrTimer();
  void tSairTimer();
  void TempoTimer();
  void FormCloseQuery();
  void Sair();
  // Records `estado` for Marcador and LOGIN when the table has a LOGIN field; throws
  // what the monitor throws.
  enum class Gravacao { SemLogin, Gravada, Recusada };
  Gravacao GravaEstado(const QString &estado);
  // The error path: records "ERRO: " + message, or says it on standard error when the
  // row cannot be reached. Never throws.
  void RegistraErro(const QString &message);
  int LeInteiro32(const QString &campo) const;

  Tdms &dm_;
  QStringList args_;
  bool erroTratado_ = false;  // an error of this run was recorded or said
  std::atomic<bool> minimizado_{true};
};
