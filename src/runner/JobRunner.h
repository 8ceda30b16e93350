#pragma once
// TJobRunner: the flow of one run, without widgets or threads of its own. It takes the
// request (the ciphered parameter package, or a repair), reads it, checks the login,
// records "INICIOU", runs the action, records "TERMINOU" or the failure, and returns the
// outcome. TControladorJob runs it on a thread and tells the window.
//
// Monitor rows, in order, on each path:
//   no package (empty, blank, "design")          none
//   package unusable before LOGIN is known        none (said on standard error)
//   job completes                                 "INICIOU", "TERMINOU"
//   job fails                                     "INICIOU" (if reached), "ERRO: " + message;
//                                                 when that row could not be written, the
//                                                 close check's "O processo foi interrompido
//                                                 no servidor" follows
//   stop request (Interrompe: a signal)           "INICIOU" (if reached), "O processo foi
//                                                 interrompido no servidor"
//
// Exit statuses: StatusDeSaida (runner/Resumo.h).
//
// At the end of every run that had a package, Executa writes a summary to standard error
// (runner/Resumo.h): one cause per line, said once.
//
// Thread rule: Executa runs on one thread (the job's); Interrompe, Agora and the const
// readers may be called from any thread while it runs. RegistraErro and FechaAntesDoFim
// may be called from any other thread; the monitor's own lock serialises the row writes.

#include <QString>
#include <QStringList>
#include <QTime>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "runner/EntradaJob.h"
#include "runner/Resumo.h"
#include "stock/control/Controle.h"
#include "stock/uDMEstoque.h"

class Tdms;

class TJobRunner {
 public:
  // What the window shows once the package is read.
  struct Identificacao {
    QString acao;     // ACAO as sent
    QString usuario;  // USUARIO, or LOGIN when USUARIO is blank
  };
  using AoIdentificar = std::function<void(const Identificacao &)>;

  // `hI` is the run's start time, written into the row's INICIOU and TEMPO. The rows'
  // MEMORIA is `dm.mM`, the peak the controller's tick keeps there.
  TJobRunner(Tdms &dm, QTime hI);
  ~TJobRunner();
  TJobRunner(const TJobRunner &) = delete;
  TJobRunner &operator=(const TJobRunner &) = delete;

  // False for an empty or blank argument and for "design" (after trimming): no job. A
  // repair is always one.
  static bool HaTrabalho(const TPedido &pedido);

  // Runs the whole flow for `pedido` on the calling thread and returns its outcome.
  // Never throws. `aoIdentificar` is called on this thread once ACAO and the user are
  // known. The summary goes to standard error; `resumo`, when given, receives its lines
  // too.
  Desfecho Executa(const TPedido &pedido, const AoIdentificar &aoIdentificar = {}, QStringList *resumo = nullptr);

  // A close request: no new product starts, the statements running now are cancelled,
  // and the job ends with "O processo foi interrompido no servidor". Any thread; also
  // before Executa starts, which then stops before it changes anything. Never waits:
  // the cancelling runs on a thread of its own, joined by the destructor.
  void Interrompe();
  bool Interrompido() const { return interrompido_.load(); }
  // True while the job's login waits for the server (it cannot be cancelled).
  bool EmLogin() const { return emLogin_.load(); }

  // What runs now, for the progress display: the stage ("Conectando", a job phase,
  // "Gravando") and the products done of the total.
  struct Progresso {
    QString etapa;
    int feitos = 0, total = 0;
    double memoriaKb = 0;    // what the job adds to the process's memory (the controller's tick)
    qint64 decorridoMs = 0;  // since hI (the controller's tick)
  };
  Progresso Agora() const;
  // A run that ends before its job does anything (a stop before it began, a login
  // abandoned): says `motivo` and the outcome on standard error. Writes no row.
  Desfecho EncerraSemJob(const QString &motivo);

  // The error path: records "ERRO: " + message for the indicator and LOGIN; what cannot be
  // recorded is said on standard error. Never throws.
  void RegistraErro(const QString &message);
  // The close check: when the job did not complete and no error row was written, records
  // "O processo foi interrompido no servidor" (said on standard error when the row
  // cannot be written). Never throws.
  void FechaAntesDoFim();

  // The run's start time (the row's INICIOU, and TEMPO's origin). Set before Executa.
  QTime hI;

  // Job state, read after Executa (and by the tests).
  bool Completou() const { return completou_.load(); }
  // The package as read (what was read of it when a field was unusable): the row's
  // indicator, login and database.
  TEntradaJob Entrada;

 private:
  enum class Gravacao { SemLogin, Gravada, Recusada, Falhou };
  // Records `estado` for the indicator and LOGIN, in the package's database once it is
  // known (before: the settings' database); throws what the monitor throws.
  Gravacao EscreveLinha(const QString &estado);
  // The same, never throwing: a refusal or a failure is told in one line in `avisos`;
  // a failure whose cause is `jaDita` (the run's own error) says "a mesma causa".
  Gravacao RegistraLinha(const QString &estado, QStringList &avisos, const QString &jaDita = {});
  // The job record of the package read.
  pDMEstoque Registro() const;
  void Etapa(const QString &etapa);

  // The flow's steps, in order. Each throws what ends the run.
  void LePedido(const TPedido &pedido, TRelato &relato);
  void ConfereLogin(TRelato &relato);
  // The unit's guard of a stock job, taken before any row is written: throws
  // UnidadeOcupada when another recalculation of the unit runs.
  void TomaUnidade();
  void RodaAcao(TRelato &relato);
  // The run ended with `erro` at `estagio`: its outcome and rows.
  enum class Estagio { Pacote, Conexao, Trabalho };
  void Falhou(const std::exception &erro, Estagio estagio, TRelato &relato);

  Tdms &dm_;
  TConfiguracaoJob config_;  // read at the start of each run
  TControleJob controle_;
  std::atomic<bool> interrompido_{false};
  std::atomic<bool> completou_{false};
  std::atomic<bool> emLogin_{false};
  std::atomic<bool> fechado_{false};      // the run's last row is written (or given up): no close check
  std::shared_ptr<TTravaUnidade> trava_;  // a stock job's, from TomaUnidade to the run's end
  std::once_flag paradaIniciada_;
  std::thread parada_;  // runs controle_.Parar() once a stop is asked for
  mutable std::mutex etapaMutex_;
  QString etapa_;  // guarded by etapaMutex_
};
