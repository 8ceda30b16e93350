/*
 * Carries one request from its text to its last monitor row. Executa drives the steps in order,
 * and a step that cannot go on throws; the catch there hands the exception to Falhou, which picks
 * the outcome and the closing row. The steps share Entrada and config_, so LePedido must have
 * filled both before the login, the unit's guard or a row can work. Stop requests come from other
 * threads through an atomic flag and controle_, while fechado_ tells the close check that the
 * run's last row has been dealt with.
 */
#include "runner/JobRunner.h"

#include <chrono>
#include <thread>

#include "base/TaskPool.h"
#include "base/Text.h"
#include "data/uDM.h"
#include "db/Connection.h"
#include "runner/AtualizaMonitor.h"
#include "runner/JsonToDataset.h"
#include "runner/RunnerError.h"
#include "stock/control/Conduta.h"
#include "stock/uDMEstoque.h"
#include "stock/write/TravaUnidade.h"

namespace {

const QString kInterrompido = QStringLiteral("O processo foi interrompido no servidor");

// Thrown where the flow itself notices the stop flag. That flag is still set when Falhou looks at
// it, so the run closes as interrupted and not as an error.
class Interrupcao : public plat::Error {
 public:
  Interrupcao() : plat::Error(plat::ErrorKind::Cancelled, "interrompido antes de começar") {}
};

// Every task error an aggregate carries, nested aggregates opened, in task order.
void ErrosDeTarefas(const plat::AggregateError &e, QStringList &out) {
  for (const std::exception_ptr &p : e.errors()) {
    try {
      // Rethrowing gives the stored exception its type back. The aggregate's handler must stand
      // before the std::exception one, which would otherwise take nested aggregates whole: [A, [B,
      // C]] has to give A, B, C.
      std::rethrow_exception(p);
    } catch (const plat::AggregateError &inner) {
      ErrosDeTarefas(inner, out);
    } catch (const std::exception &inner) {
      out << QString::fromUtf8(inner.what());
    } catch (...) {
      out << QStringLiteral("erro desconhecido");
    }
  }
}

// The package's record, from its text; a text that does not load says what to look at.
void CarregaPacote(const QString &texto, plat::Dataset &pacote, QStringList &dicas) {
  if (texto.isEmpty()) {
    throw RunnerError("o pacote decifrou em texto vazio: o argumento é curto demais para ser um pacote");
  }
  try {
    JsonToDataset(pacote, texto);
  } catch (const RunnerError &) {
    // The hint depends on whether the text is JSON at all: if not, the key or a cut argument is
    // suspected; if so, the shape of the package.
    if (!EJson(texto)) {
      dicas << QStringLiteral(
          "dica: o texto decifrado não é JSON; a chave do pacote (URE_PACKAGE_KEY) é a mesma "
          "do sistema que lançou o trabalho, e o argumento chegou inteiro?");
    } else {
      dicas << QStringLiteral(
          "dica: o pacote deve ser um array de objetos JSON, as chaves do primeiro objeto "
          "sem repetição");
    }
    throw;
  }
}

}  // namespace

TJobRunner::TJobRunner(Tdms &dm, QTime hI) : hI(hI), dm_(dm) {}

TJobRunner::~TJobRunner() {
  // Destroying a thread that is still joinable would terminate the process, and this one uses
  // controle_, which must outlive it.
  if (parada_.joinable()) parada_.join();
}

// Both optionals are dereferenced unchecked, so this may be called only after LePedido has read a
// record to its end.
pDMEstoque TJobRunner::Registro() const {
  pDMEstoque r;
  r._Conexao = *Entrada.conexao;
  r._Login = *Entrada.login;
  r._Ano = Entrada.ano;
  r._Unidade = Entrada.unidade;
  r._PastaMudancas = config_.pastaMudancas;
  return r;
}

bool TJobRunner::HaTrabalho(const TPedido &pedido) {
  const QString *argumento = std::get_if<QString>(&pedido);
  if (!argumento) return true;
  const QString aparado = plat::trimControl(*argumento);
  return !aparado.isEmpty() && aparado != QStringLiteral("design");
}

void TJobRunner::Interrompe() {
  // The flag goes up before the cancelling starts, so that an error caused by the cancelling
  // already finds it set in Falhou. A repeated request starts no second thread: assigning to
  // parada_ while it is joinable would terminate the process.
  interrompido_.store(true);
  std::call_once(paradaIniciada_, [this] { parada_ = std::thread([this] { controle_.Parar(); }); });
}

void TJobRunner::Etapa(const QString &etapa) {
  std::lock_guard lock(etapaMutex_);
  etapa_ = etapa;
}

TJobRunner::Progresso TJobRunner::Agora() const {
  const TControleJob::Estado e = controle_.Agora();
  Progresso p;
  {
    std::lock_guard lock(etapaMutex_);
    p.etapa = etapa_;
  }
  if (p.etapa.isEmpty()) p.etapa = e.fase;  // while the action runs: the job's phase
  // Failed products count as done: 7 applied and 2 failed of 10 show as 9 of 10.
  p.feitos = e.aplicados + e.falhas;
  p.total = e.total;
  return p;
}

TJobRunner::Gravacao TJobRunner::EscreveLinha(const QString &estado) {
  // The row goes to the database the job names, or nowhere: never to another unit's.
  if (!Entrada.login || !Entrada.conexao) return Gravacao::SemLogin;
  return AtualizaMonitor(*Entrada.conexao, hI, dm_.mM.load(), Entrada.marcador, *Entrada.login, estado)
             ? Gravacao::Gravada
             : Gravacao::Recusada;
}

TJobRunner::Gravacao TJobRunner::RegistraLinha(const QString &estado, QStringList &avisos, const QString &jaDita) {
  // The part before the first colon names the row in warnings: "ERRO: some message" gives "ERRO",
  // and the message is not said twice.
  const QString rotulo = estado.section(QLatin1Char(':'), 0, 0);
  // A lost connection is tried again until the connect timeout has passed since the
  // first try: the server may be restarting, and the row must not stay at INICIOU.
  const auto prazo = std::chrono::steady_clock::now() + config_.limites.connect;
  for (int tentativa = 1;; ++tentativa) {
    try {
      const Gravacao g = EscreveLinha(estado);
      if (g == Gravacao::Recusada)
        avisos << QStringLiteral("MON_INDICADORES recusou a linha %1 de %2").arg(rotulo, Entrada.marcador);
      return g;
    } catch (const std::exception &e) {
      if (Classifica(e, TLugar::Monitor) == TConduta::TentaDeNovo && std::chrono::steady_clock::now() < prazo) {
        // The pauses grow by 250 ms up to a ceiling: 250, 500, 750, then 1000. The deadline is
        // tested before the pause, so a last try may start up to about a second after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(250 * tentativa, 1000)));
        continue;
      }
      const QString causa = QString::fromUtf8(e.what());
      avisos << QStringLiteral("a linha %1 de MON_INDICADORES não foi gravada%2: %3")
                    .arg(rotulo, tentativa > 1 ? QStringLiteral(" em %1 tentativas").arg(tentativa) : QString(),
                         !jaDita.isEmpty() && causa == jaDita ? QStringLiteral("a mesma causa") : causa);
    }
    return Gravacao::Falhou;
  }
}

void TJobRunner::RegistraErro(const QString &message) {
  QStringList avisos;
  // Only a written row closes the run here. After a refusal or a failure fechado_ stays as it was,
  // and FechaAntesDoFim may still record the interruption.
  if (RegistraLinha(QStringLiteral("ERRO: ") + message, avisos) == Gravacao::Gravada) {
    fechado_.store(true);
    return;
  }
  Avisa(QStringLiteral("ERRO: ") + message);
  for (const QString &a : avisos) Avisa(a);
}

void TJobRunner::FechaAntesDoFim() {
  // The exchange lets one caller through even when two arrive together, and it marks the run
  // closed before the row is tried, so a failed write is not repeated by a later call.
  if (completou_.load() || fechado_.exchange(true)) return;
  QStringList avisos;
  RegistraLinha(kInterrompido, avisos);
  for (const QString &a : avisos) Avisa(a);
}

void TJobRunner::LePedido(const TPedido &pedido, TRelato &relato) {
  Etapa(QStringLiteral("Lendo o pacote"));
  if (interrompido_.load()) throw Interrupcao();
  config_ = TConfiguracaoJob::Le(dm_.settings());
  if (const TReparo *reparo = std::get_if<TReparo>(&pedido)) {
    TEntradaJob::DeReparo(*reparo, config_, Entrada);
    return;
  }
  plat::Dataset pacote;
  CarregaPacote(DecifraPacote(std::get<QString>(pedido), dm_.settings()), pacote, relato.dicas);
  TEntradaJob::Le(pacote, config_, Entrada);
}

void TJobRunner::ConfereLogin(TRelato &relato) {
  Etapa(QStringLiteral("Conectando"));
  {
    plat::Connection login(*Entrada.conexao);  // the login, checked before anything is recorded
    emLogin_.store(true);
    // Lowers the flag on every way out of the block, a throw from open() included; otherwise
    // EmLogin would go on reporting a login that is over.
    struct Fim {
      std::atomic<bool> &b;
      ~Fim() { b.store(false); }
    } fim{emLogin_};
    login.open();
    relato.versaoServidor = login.serverVersion();
  }
  // A stop cannot cut the login short, so it is looked for again here, before the unit is taken or
  // a row is written.
  if (interrompido_.load()) throw Interrupcao();
}

void TJobRunner::TomaUnidade() {
  if (Entrada.marcador != QStringLiteral("ESTOQUE")) return;
  plat::ConnectionParams params = *Entrada.conexao;
  params.setNoGarbageCollect(true);  // as every connection of the job (TDMEstoque)
  trava_ = std::make_shared<TTravaUnidade>(params, Entrada.unidade);
}

void TJobRunner::RodaAcao(TRelato &relato) {
  Etapa(QString());
  if (Entrada.marcador == QStringLiteral("ESTOQUE")) {
    // Set before the job is built, so that the summary can reach its counts even when the next
    // lines throw.
    relato.estoque = &controle_;
    pDMEstoque registro = Registro();
    // The guard is shared, not handed over: trava_ keeps it alive after the job object is gone,
    // until Executa has written the last row.
    registro._Trava = trava_;
    // No method is called on `job`: the work is done by the time its constructor returns, and what
    // it throws goes to Falhou.
    TDMEstoque job(nullptr, std::move(registro), &controle_);
    return;
  }
  // Kept as it was (the launching system may record other actions this way), and said.
  relato.semTrabalho =
      QStringLiteral("a ação %1 não tem trabalho neste programa: só o início e o fim foram registrados")
          .arg(Entrada.marcador.isEmpty() ? QStringLiteral("(vazia)") : Entrada.marcador);
}

void TJobRunner::Falhou(const std::exception &e, Estagio estagio, TRelato &relato) {
  QString erro = QString::fromUtf8(e.what());
  if (const auto *agregado = dynamic_cast<const plat::AggregateError *>(&e)) {
    ErrosDeTarefas(*agregado, relato.tarefas);
    // The row carries the first cause, not the aggregate's words; the summary lists
    // every task's.
    if (!relato.tarefas.isEmpty()) erro = relato.tarefas.front();
  }
  if (dynamic_cast<const UnidadeOcupada *>(&e)) {
    // Another job runs on the unit: its row is its own, and this one writes nothing.
    relato.desfecho = Desfecho::Recusado;
    // Put in front, because the list may already hold warnings, such as one about the INICIOU row.
    relato.causas.prepend(QStringLiteral("recusado: ") + erro);
    fechado_.store(true);
    return;
  }
  // The flag outweighs the kind of error: once a stop was asked for, an ordinary failure is
  // recorded as an interruption too.
  if (interrompido_.load() || Classifica(e, TLugar::Trabalho) == TConduta::Para) {
    relato.desfecho = Desfecho::Interrompido;
    relato.causas.prepend(kInterrompido + QStringLiteral(": ") + erro);
    RegistraLinha(kInterrompido, relato.causas);
  } else {
    relato.desfecho = estagio == Estagio::Pacote ? Desfecho::Inutilizavel : Desfecho::Falhou;
    relato.causas.prepend(QStringLiteral("ERRO: ") + erro);
    // A refused error row: the close check's row still goes in, so the row never
    // stays at INICIOU.
    if (RegistraLinha(QStringLiteral("ERRO: ") + erro, relato.causas, erro) == Gravacao::Recusada)
      RegistraLinha(kInterrompido, relato.causas);
  }
  // Set whether or not a row went in: the tries above were the last, and the close check adds
  // none.
  fechado_.store(true);
}

Desfecho TJobRunner::Executa(const TPedido &pedido, const AoIdentificar &aoIdentificar, QStringList *resumo) {
  if (!HaTrabalho(pedido)) return Desfecho::SemTrabalho;
  completou_.store(false);
  fechado_.store(false);
  Entrada = TEntradaJob{};
  TRelato relato;
  relato.entrada = &Entrada;
  Estagio estagio = Estagio::Pacote;
  try {
    LePedido(pedido, relato);
    if (!Entrada.vazia) {
      // The stage is still Pacote here, so an exception from the callback would count as an
      // unusable package.
      if (aoIdentificar) aoIdentificar({Entrada.acao, Entrada.usuario});
      estagio = Estagio::Conexao;
      ConfereLogin(relato);
      TomaUnidade();
      RegistraLinha(QStringLiteral("INICIOU"), relato.causas);
      estagio = Estagio::Trabalho;
      RodaAcao(relato);
    }
    // Set before the TERMINOU row is tried, so that a close check arriving meanwhile does not call
    // a finished job interrupted.
    completou_.store(true);
    Etapa(QStringLiteral("Gravando"));
    // An empty package also comes through here: without LOGIN the result is SemLogin, no row is
    // written, and the outcome is left alone.
    const Gravacao fim = RegistraLinha(QStringLiteral("TERMINOU"), relato.causas);
    if (fim == Gravacao::Recusada || fim == Gravacao::Falhou)
      relato.desfecho = Desfecho::Falhou;  // the row does not say so
    fechado_.store(true);
  } catch (const std::exception &e) {
    Falhou(e, estagio, relato);
  }
  trava_.reset();  // held until the run's last row is written
  Etapa(QString());
  relato.entradaInteira = estagio != Estagio::Pacote;
  const QStringList linhas = Resumo(relato);
  for (const QString &l : linhas) Avisa(l);
  if (resumo) *resumo = linhas;
  return relato.desfecho;
}

Desfecho TJobRunner::EncerraSemJob(const QString &motivo) {
  Avisa(motivo);
  Avisa(QStringLiteral("desfecho: INTERROMPIDO (status 1)"));
  return Desfecho::Interrompido;
}
