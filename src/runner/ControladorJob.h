#pragma once
// TControladorJob: one run of the worker, from its start to its last row, on a thread
// of its own (as Qt's mandelbrot example runs its RenderThread). It owns:
//   - the run: once the event loop has turned for a second (`tmr`), the request is run
//     by TJobRunner on this thread;
//   - the stop decisions: a stop before the run starts ends it there (no row); a stop
//     while the login waits for the server abandons that login a second later (the
//     process then ends without waiting for it: Abandonou());
//   - the error row of an exception that left an event handler, and the close check's
//     row;
//   - the progress tick (`Tempo`, every 100 ms on a thread of its own): the memory in
//     use sampled, its peak kept in Tdms::mM for the rows' MEMORIA.
// It tells the window through signals and never touches a widget.
//
// Thread rule: the controller belongs to the UI thread (its timers and decisions run
// there); run() is the job's thread. Interrompe() may be called from any thread and
// never waits. Identificado and Progrediu are emitted from the job's and the tick's
// threads; Encerrado from the UI thread, once. An abandoned controller must not be
// destroyed: its thread still waits in the login (see the destructor).

#include <QThread>
#include <QTime>
#include <QTimer>
#include <atomic>
#include <memory>

#include "runner/JobRunner.h"

class Tdms;
class UreApplication;
namespace plat {
class ThreadTimer;
}

Q_DECLARE_METATYPE(TJobRunner::Progresso)

class TControladorJob : public QThread {
  Q_OBJECT

 public:
  // `app`, when given, hands this controller every exception that leaves an event
  // handler (RegistraErro, then the loop ends).
  TControladorJob(Tdms &dm, UreApplication *app = nullptr, QObject *parent = nullptr);
  // Stops a run still going and waits for it. An abandoned run cannot be waited for:
  // the process ends here with its status, as main ends it.
  ~TControladorJob() override;

  // The request to run once `tmr` fires (about a second after the loop starts). A
  // request with no job in it ends the run there, with status 0.
  void Comeca(TPedido pedido);
  // A close request from outside (a signal): the job stops, its row says so, the run
  // ends. Before the run starts it ends at once (no row, status 1). Any thread.
  void Interrompe();
  // The window asks to close. While the run goes on: it is stopped, and false (the
  // window closes once the run's row is written). Otherwise the close check's row, and
  // true.
  bool PedeFechar();
  // An error that left an event handler: recorded as the run's error row.
  void RegistraErro(const QString &message);

  // The process's exit status once Encerrado was emitted: 0 without a job, 1 for a job
  // stopped before it started, the run's otherwise.
  int StatusDeSaida() const { return ::StatusDeSaida(desfecho_); }
  // The job's thread was left in a login that a stop could not cancel: the process must
  // end without running destructors that would wait for it (std::_Exit).
  bool Abandonou() const { return abandonado_; }

  QTime hI;                                  // the run's start (the rows' INICIOU and TEMPO)
  TJobRunner runner;                         // the job's flow and state
  QTimer *tmr;                               // the start: one second after the loop starts
  std::unique_ptr<plat::ThreadTimer> Tempo;  // the progress tick

 signals:
  void Iniciado();  // the job's thread started
  void Identificado(const QString &acao, const QString &usuario);
  void Progrediu(const TJobRunner::Progresso &progresso);
  void Encerrado(int status);  // the run is over; nothing more is emitted

 protected:
  void run() override;

 private:
  void Inicia();
  void Amostra();
  void Terminado();
  // A stop before the run started, or in its login: says why, status 1, no row.
  void EncerraInterrompido(const QString &motivo);
  void Encerra(Desfecho desfecho);

  Tdms &dm_;
  TPedido pedido_;
  std::atomic<bool> rodando_{false};  // the job's thread runs
  bool iniciado_ = false;             // UI thread: the job's thread was started
  bool abandonado_ = false;           // UI thread: see Abandonou
  bool encerrado_ = false;            // UI thread: Encerrado was emitted
  Desfecho desfecho_ = Desfecho::SemTrabalho;
  Desfecho daExecucao_ = Desfecho::SemTrabalho;  // written by run(), read once it has returned
};
