#pragma once
// TfPrin: the runner window. A small status display of the one-shot worker: on the first
// tick of `tmr` (about one second after the loop starts) it hands its argument to a
// TJobRunner on a thread of its own and only shows what that reports: the action and the
// user, the elapsed time and memory (the tick), and the stage with the products done.
// When the job has ended it writes the job's summary to standard error and ends the
// process; StatusDeSaida() is then the process's exit status.
//
// Thread rule: the widgets are touched on the UI thread only. The job runs on its own
// thread and reaches the window through queued calls; TempoTimer runs on the thread of
// `Tempo` and hands its texts over the same way, never waiting. Interrompe() may be
// called from any thread; it never waits. The destructor stops the job (a close request)
// and joins its thread (unless it was abandoned in a login), then stops and joins the tick's.

#include <QString>
#include <QStringList>
#include <QTime>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "runner/JobRunner.h"

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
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

  QTime hI;
  bool ForcaSaida = false;
  TJobRunner runner;  // the job's flow and state (Marcador, mParams, Completou)

  // Window parts named as the layout names them.
  QFrame *pInfo;
  QLineEdit *edRel, *edUser, *edData, *edHora;
  QLabel *lTempo, *lMemory, *lFase;
  QProgressBar *pbProdutos;
  QTimer *tmr, *tSair;
  std::unique_ptr<plat::ThreadTimer> Tempo;

  void AppException(const QString &message);
  // A close request from outside (a signal): the job stops, its row says so, the
  // process ends. Any thread.
  void Interrompe();
  // The process's exit status once the loop has ended: 0 without a job, 1 for a job
  // stopped before it started.
  int StatusDeSaida() const { return ::StatusDeSaida(desfecho_); }
  // The job's thread was left in a login that a stop could not cancel: the process must
  // end without running destructors that would wait for it (std::_Exit).
  bool Abandonou() const { return abandonado_; }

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
  // On the UI thread, once the job's thread has returned.
  void Terminado(Desfecho desfecho);
  // A stop before the job started: no row, a line on standard error, status 1.
  void ParadoAntes();
  // A stop while the job's login waits for the server: the login is left behind.
  void Abandona();
  // Both end here: the reason and the outcome said, status 1, the loop ended.
  void EncerraInterrompido(const QString &motivo);
  void MostraProgresso(const TJobRunner::Progresso &p);

  Tdms &dm_;
  QStringList args_;
  std::thread trabalho_;
  std::atomic<bool> rodando_{false};  // the job's thread runs
  bool iniciado_ = false;             // UI thread: the job's thread was started
  bool abandonado_ = false;           // UI thread: see Abandonou
  Desfecho desfecho_ = Desfecho::SemTrabalho;
  std::atomic<bool> minimizado_{true};
};
