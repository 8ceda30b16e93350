#include "runner/JobRunner.h"

#include <QLocale>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/TaskPool.h"
#include "base/Text.h"
#include "cipher/ECripto.h"
#include "data/ConnString.h"
#include "data/uDM.h"
#include "db/Connection.h"
#include "db/DbError.h"
#include "runner/AtualizaMonitor.h"
#include "runner/JsonToDataset.h"
#include "runner/MemoriaEmUso.h"
#include "runner/RunnerError.h"
#include "stock/uDMEstoque.h"

namespace {

const QString kInterrompido = QStringLiteral("O processo foi interrompido no servidor");

// The job flow's stages, for the outcome of an error: one met while the package and the
// settings are read makes them unusable; any later one is the job's failure.
enum class Estagio { Pacote, Conexao, Trabalho };

class Interrupcao : public plat::Error {
 public:
  Interrupcao() : plat::Error(plat::ErrorKind::Cancelled, "interrompido antes de começar") {}
};

// Every task error an aggregate carries, nested aggregates opened, in task order.
void ErrosDeTarefas(const plat::AggregateError &e, QStringList &out) {
  for (const std::exception_ptr &p : e.errors()) {
    try {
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

QString Segundos(std::chrono::steady_clock::duration d) {
  return QString::number(std::chrono::duration<double>(d).count(), 'f', 1) + QStringLiteral(" s");
}

}  // namespace

QStringList ResumoMudancas(const TRegistroMudancas &m) {
  QStringList partes;
  long alteradas = 0;
  for (int t = 0; t < TRegistroMudancas::kTabelas; ++t) {
    const auto tabela = static_cast<TRegistroMudancas::Tabela>(t);
    const TRegistroMudancas::Contagem c = m.Total(tabela);
    alteradas += c.alteradas;
    partes << QStringLiteral("%1 %2 alteradas, %3 inalteradas")
                  .arg(QString::fromLatin1(TRegistroMudancas::Nome(tabela)))
                  .arg(c.alteradas)
                  .arg(c.inalteradas);
  }
  QStringList linhas{QStringLiteral("linhas: ") + partes.join(QStringLiteral("; ")),
                     QStringLiteral("linhas alteradas: %1").arg(alteradas)};
  if (!m.Caminho().isEmpty()) {
    linhas << QStringLiteral("mudanças: %1 (%2 valores)").arg(m.Caminho()).arg(m.Linhas());
  }
  return linhas;
}

void Avisa(QString line) {
  QString texto;
  texto.reserve(line.size());
  for (const QChar c : line) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
      texto += QLatin1Char(' ');
    } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      texto += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else {
      texto += c;
    }
  }
  const QByteArray bytes = QByteArrayLiteral("urederer: ") + texto.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

int StatusDeSaida(Desfecho d) {
  switch (d) {
    case Desfecho::SemTrabalho:
    case Desfecho::Terminou: return 0;
    case Desfecho::Falhou:
    case Desfecho::Interrompido: return 1;
    case Desfecho::Inutilizavel: return 2;
  }
  return 1;
}

TJobRunner::TJobRunner(Tdms &dm, QTime hI) : hI(hI), dm_(dm) {}

pDMEstoque TJobRunner::Registro() const {
  pDMEstoque r;
  r._Conexao = *Entrada.conexao;
  r._Login = *Entrada.login;
  r._Ano = Entrada.ano;
  r._Unidade = Entrada.unidade;
  r._PastaMudancas = config_.pastaMudancas;
  return r;
}

bool TJobRunner::HaTrabalho(const QString &argumento) {
  const QString aparado = plat::trimControl(argumento);
  return !aparado.isEmpty() && aparado != QStringLiteral("design");
}

TJobRunner::~TJobRunner() {
  if (parada_.joinable()) parada_.join();
}

void TJobRunner::Interrompe() {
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
  p.feitos = e.aplicados + e.falhas;
  p.total = e.total;
  return p;
}

TJobRunner::Gravacao TJobRunner::GravaEstado(const QString &estado) {
  if (!Entrada.login) return Gravacao::SemLogin;
  const plat::ConnectionParams &destino = Entrada.conexao ? *Entrada.conexao : config_.padrao;
  return AtualizaMonitor(destino, hI, dm_.mM.load(), Entrada.marcador, *Entrada.login, estado) ? Gravacao::Gravada
                                                                                               : Gravacao::Recusada;
}

TJobRunner::Gravacao TJobRunner::Grava(const QString &estado, QStringList &avisos) {
  const QString rotulo = estado.section(QLatin1Char(':'), 0, 0);
  // A lost connection is tried again until the connect timeout has passed since the
  // first try: the server may be restarting, and the row must not stay at INICIOU.
  const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(config_.esperaConexao);
  for (int tentativa = 1;; ++tentativa) {
    try {
      const Gravacao g = GravaEstado(estado);
      if (g == Gravacao::Recusada)
        avisos << QStringLiteral("MON_INDICADORES recusou a linha %1 de %2").arg(rotulo, Entrada.marcador);
      return g;
    } catch (const std::exception &e) {
      const auto *db = dynamic_cast<const plat::DbError *>(&e);
      const bool perdida = db && db->connectionLost();
      if (perdida && std::chrono::steady_clock::now() < prazo) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(250 * tentativa, 1000)));
        continue;
      }
      avisos << QStringLiteral("a linha %1 de MON_INDICADORES não foi gravada%2: %3")
                    .arg(rotulo, tentativa > 1 ? QStringLiteral(" em %1 tentativas").arg(tentativa) : QString(),
                         QString::fromUtf8(e.what()));
    }
    return Gravacao::Falhou;
  }
}

void TJobRunner::RegistraErro(const QString &message) {
  QStringList avisos;
  if (Grava(QStringLiteral("ERRO: ") + message, avisos) == Gravacao::Gravada) {
    fechado_.store(true);
    return;
  }
  Avisa(QStringLiteral("ERRO: ") + message);
  for (const QString &a : avisos) Avisa(a);
}

void TJobRunner::FechaAntesDoFim() {
  if (completou_.load() || fechado_.exchange(true)) return;
  QStringList avisos;
  Grava(kInterrompido, avisos);
  for (const QString &a : avisos) Avisa(a);
}

Desfecho TJobRunner::Executa(const QString &argumento, const AoIdentificar &aoIdentificar, QStringList *resumo) {
  if (!HaTrabalho(argumento)) return Desfecho::SemTrabalho;
  completou_.store(false);
  fechado_.store(false);
  Estagio estagio = Estagio::Pacote;
  Desfecho desfecho = Desfecho::Terminou;
  QStringList causas;  // the failure and what kept rows from the table, one per line
  QStringList dicas;
  QStringList tarefas;
  QString semTrabalho;  // an action with no work here
  bool estoque = false;
  Entrada = TEntradaJob{};
  plat::ServerVersion versaoServidor;  // read at the login, named beside the database
  try {
    Etapa(QStringLiteral("Lendo o pacote"));
    if (interrompido_.load()) throw Interrupcao();
    config_ = TConfiguracaoJob::Le(dm_.settings());
    const QString texto = dm_.Crip->CriptoHexToText(argumento);
    if (texto.isEmpty()) {
      throw RunnerError("o pacote decifrou em texto vazio: o argumento é curto demais para ser um pacote");
    }
    plat::Dataset pacote;
    try {
      JsonToDataset(pacote, texto);
    } catch (const RunnerError &) {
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
    TEntradaJob::Le(pacote, config_, Entrada);
    if (!Entrada.vazia) {
      if (aoIdentificar) aoIdentificar({Entrada.acao, Entrada.usuario});

      estagio = Estagio::Conexao;
      Etapa(QStringLiteral("Conectando"));
      {
        plat::Connection login(*Entrada.conexao);  // the login, checked before anything is recorded
        emLogin_.store(true);
        struct Fim {
          std::atomic<bool> &b;
          ~Fim() { b.store(false); }
        } fim{emLogin_};
        login.open();
        versaoServidor = login.serverVersion();
      }
      if (interrompido_.load()) throw Interrupcao();
      Grava(QStringLiteral("INICIOU"), causas);
      estagio = Estagio::Trabalho;
      Etapa(QString());
      if (Entrada.marcador == QStringLiteral("ESTOQUE")) {
        estoque = true;
        TDMEstoque job(nullptr, Registro(), &controle_);
      } else {
        // Kept as it was (the launching system may record other actions this way), and said.
        semTrabalho = QStringLiteral("a ação %1 não tem trabalho neste programa: só o início e o fim foram registrados")
                          .arg(Entrada.marcador.isEmpty() ? QStringLiteral("(vazia)") : Entrada.marcador);
      }
    }
    completou_.store(true);
    Etapa(QStringLiteral("Gravando"));
    const Gravacao fim = Grava(QStringLiteral("TERMINOU"), causas);
    if (fim == Gravacao::Recusada || fim == Gravacao::Falhou) desfecho = Desfecho::Falhou;  // the row does not say so
    fechado_.store(true);
  } catch (const std::exception &e) {
    const QString erro = QString::fromUtf8(e.what());
    const auto *base = dynamic_cast<const plat::Error *>(&e);
    if (const auto *agregado = dynamic_cast<const plat::AggregateError *>(&e)) ErrosDeTarefas(*agregado, tarefas);
    if (interrompido_.load() || (base && base->kind() == plat::ErrorKind::Cancelled)) {
      desfecho = Desfecho::Interrompido;
      causas.prepend(kInterrompido + QStringLiteral(": ") + erro);
      Grava(kInterrompido, causas);
    } else {
      desfecho = estagio == Estagio::Pacote ? Desfecho::Inutilizavel : Desfecho::Falhou;
      causas.prepend(QStringLiteral("ERRO: ") + erro);
      QStringList naoGravada;
      const Gravacao g = Grava(QStringLiteral("ERRO: ") + erro, naoGravada);
      if (!naoGravada.isEmpty() && naoGravada.front().endsWith(erro)) {
        naoGravada.front().chop(erro.size());  // the database gone: its cause is said once
        naoGravada.front() += QStringLiteral("a mesma causa");
      }
      causas << naoGravada;
      // A refused error row: the close check's row still goes in, so the row never
      // stays at INICIOU.
      if (g == Gravacao::Recusada) Grava(kInterrompido, causas);
    }
    fechado_.store(true);
  }
  Etapa(QString());

  QStringList linhas;
  {
    QStringList &r = linhas;
    const bool temUnidade = estagio != Estagio::Pacote;  // the package was read whole
    r << QStringLiteral("ação %1, unidade %2, login %3")
             .arg(Entrada.marcador.isEmpty() ? QStringLiteral("-") : Entrada.marcador,
                  temUnidade ? QString::number(Entrada.unidade) : QStringLiteral("-"),
                  Entrada.login.value_or(QStringLiteral("-")));
    if (Entrada.conexao) {
      const plat::ConnectionParams &c = *Entrada.conexao;
      r << QStringLiteral("banco: ") +
               DescreveConexao({c.value(QStringLiteral("Server")), c.value(QStringLiteral("Port")),
                                c.value(QStringLiteral("DataBase"))}) +
               (versaoServidor.known() ? QStringLiteral(", ") + versaoServidor.name() : QString());
    }
    if (estoque) {
      const TControleJob::Estado e = controle_.Agora();
      r << QStringLiteral("produtos: %1 aplicados, %2 com falha, de %3").arg(e.aplicados).arg(e.falhas).arg(e.total);
      if (controle_.Refeitos() > 0) {
        r << QStringLiteral("produtos refeitos por terem mudado durante o trabalho: %1").arg(controle_.Refeitos());
      }
      if (const TControleJob::Espera espera = controle_.Esperas(); espera.produtos > 0) {
        r << QStringLiteral("espera por linhas retidas por outras transações: %1 para %2 produto(s)")
                 .arg(Segundos(espera.tempo))
                 .arg(espera.produtos);
      }
      QStringList fases;
      for (const TTempoFase &t : controle_.Tempos()) fases << t.fase + QLatin1Char(' ') + Segundos(t.duracao);
      if (!fases.isEmpty()) r << QStringLiteral("fases: ") + fases.join(QStringLiteral(", "));
      r << ResumoMudancas(controle_.Mudancas());
      for (const TFalhaProduto &f : controle_.Falhas()) {
        r << QStringLiteral("produto %1 não atualizado: %2").arg(f.produto, f.erro);
      }
    }
    if (!semTrabalho.isEmpty()) r << semTrabalho;
    for (const QString &t : tarefas) r << QStringLiteral("erro de tarefa: ") + t;
    r << causas << dicas;
    static const char *const nomes[] = {"sem trabalho", "TERMINOU", "ERRO", "INTERROMPIDO",
                                        "pacote ou configuração inutilizável"};
    r << QStringLiteral("desfecho: %1 (status %2)")
             .arg(QString::fromUtf8(nomes[static_cast<int>(desfecho)]))
             .arg(StatusDeSaida(desfecho));
  }
  for (const QString &l : linhas) Avisa(l);
  if (resumo) *resumo = std::move(linhas);
  return desfecho;
}

Desfecho TJobRunner::EncerraSemJob(const QString &motivo) {
  Avisa(motivo);
  Avisa(QStringLiteral("desfecho: INTERROMPIDO (status 1)"));
  return Desfecho::Interrompido;
}

namespace {
// What the process holds before any job: the memory shown and recorded is what the job
// adds to it.
constexpr double kBaseMemoria = 30000000.0;
}  // namespace

TJobRunner::Progresso TJobRunner::Amostra() {
  const double m = (MemoriaEmUso() - kBaseMemoria) / 1024.0;
  double pico = dm_.mM.load();
  while (m > pico && !dm_.mM.compare_exchange_weak(pico, m)) {
  }
  Progresso p = Agora();
  p.memoriaKb = m;
  p.decorridoMs = hI.msecsTo(QTime::currentTime());
  return p;
}
