#include "runner/Verificacao.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/stat.h>

#include "base/NewFile.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "cipher/ECripto.h"
#include "data/ConnString.h"
#include "db/Connection.h"
#include "runner/JobRunner.h"
#include "runner/JsonToDataset.h"
#include "runner/PluginEMetricas.h"
#include "runner/Shell.h"
#include "stock/Conferencia.h"

namespace {

// Raised for arguments or a package that cannot be used. The first try block in Verifica catches
// it with the other exceptions of that stage, which gives status 2, or 3 with --nagios.
class Inutilizavel : public plat::Error {
 public:
  explicit Inutilizavel(const QString &m) : plat::Error(plat::ErrorKind::BadInput, m.toStdString()) {}
};

// What to check and how to report it. Both readers put in one unit or leave the list empty, which
// is why Verifica can label the run with front() alone.
struct Alvo {
  QString conexao;
  std::vector<int> unidades;  // empty: every unit of the database
  bool plugin = false;        // --nagios: one plugin line on standard output
  TLimites limites;           // -w, -c
  QString metricas;           // --metrics FILE
};

// A whole number of products, for -w and -c.
long Limite(const QString &opcao, const QString &texto) {
  // toLong clears ok on empty text, on stray characters such as "12x" and on overflow, so those
  // are refused along with negative numbers; 0 is accepted.
  bool ok = false;
  const long n = texto.toLong(&ok);
  if (!ok || n < 0)
    throw Inutilizavel(QStringLiteral("%1 espera um número de produtos (0 ou mais): '%2'").arg(opcao, texto));
  return n;
}

// Checks only the form of the number, since no connection is open yet. The message quotes the text
// as given, before trimControl.
int Unidade(const QString &texto) {
  bool ok = false;
  const int u = plat::trimControl(texto).toInt(&ok);
  if (!ok) throw Inutilizavel(QStringLiteral("--unit espera um número inteiro ou all: '%1'").arg(texto));
  return u;
}

Alvo LePacote(const QString &pacote, const plat::Settings &settings) {
  const QString texto = DecifraPacote(pacote, settings);
  plat::Dataset params;
  try {
    JsonToDataset(params, texto);
  } catch (const std::exception &) {
    throw Inutilizavel(QStringLiteral("o pacote não decifra em JSON com a chave do pacote (URE_PACKAGE_KEY)"));
  }
  if (params.isEmpty() || params.findField(QStringLiteral("STRINGCONEXAO")) < 0 ||
      params.findField(QStringLiteral("UNIDADE")) < 0) {
    throw Inutilizavel(QStringLiteral("o pacote não traz STRINGCONEXAO e UNIDADE"));
  }
  Alvo alvo;
  alvo.conexao = params.asText(QStringLiteral("STRINGCONEXAO"));
  alvo.unidades = {Unidade(params.asText(QStringLiteral("UNIDADE")))};
  return alvo;
}

// The package must be hexadecimal digits and nothing else: text added to it is refused,
// not deciphered into noise.
void ExigeHexadecimal(const QString &pacote) {
  const QString p = plat::trimControl(pacote);
  // Two digits make one byte, so an odd count cannot be a whole package: "4A6" is refused and
  // "4a6F" passes. Empty text is refused too.
  bool hex = !p.isEmpty() && p.size() % 2 == 0;
  for (const QChar c : p)
    hex = hex && (c.isDigit() || (c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F')));
  if (!hex) {
    throw Inutilizavel(
        QStringLiteral("o PACOTE deve ser um número par de dígitos hexadecimais e nada mais; "
                       "há texto que não pertence a ele"));
  }
}

// The value of the option at `i` (which moves to it); throws when there is none, or it
// looks like an option itself.
QString ValorDe(const QStringList &a, qsizetype &i) {
  const QString &opcao = a[i];
  if (i + 1 >= a.size()) throw Inutilizavel(QStringLiteral("falta o valor de %1").arg(opcao));
  const QString &valor = a[++i];
  if (PareceOpcao(valor)) {
    throw Inutilizavel(QStringLiteral("%1 espera um valor, não a opção %2").arg(opcao, valor.left(40)));
  }
  return valor;
}

Alvo LeOpcoes(const QStringList &a, const plat::Settings &settings) {
  Alvo alvo;
  QString pacote, unidade;
  bool temBanco = false, temAviso = false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    const QString &opcao = a[i];
    if (opcao == QStringLiteral("--nagios")) {
      alvo.plugin = true;
    } else if (opcao == QStringLiteral("-w") || opcao == QStringLiteral("-c") || opcao == QStringLiteral("--metrics")) {
      const QString valor = ValorDe(a, i);
      if (opcao == QStringLiteral("-w")) {
        if (temAviso) throw Inutilizavel(QStringLiteral("-w dada mais de uma vez"));
        temAviso = true;
        alvo.limites.aviso = Limite(opcao, valor);
      } else if (opcao == QStringLiteral("-c")) {
        if (alvo.limites.critico) throw Inutilizavel(QStringLiteral("-c dada mais de uma vez"));
        alvo.limites.critico = Limite(opcao, valor);
      } else {
        if (!alvo.metricas.isEmpty()) throw Inutilizavel(QStringLiteral("--metrics dada mais de uma vez"));
        if (valor.isEmpty()) throw Inutilizavel(QStringLiteral("--metrics espera o caminho de um arquivo"));
        alvo.metricas = valor;
      }
    } else if (opcao == QStringLiteral("--db") || opcao == QStringLiteral("--unit")) {
      const QString valor = ValorDe(a, i);
      if (opcao == QStringLiteral("--db")) {
        if (temBanco) throw Inutilizavel(QStringLiteral("--db dada mais de uma vez"));
        temBanco = true;
        alvo.conexao = valor;
      } else {
        if (!unidade.isNull()) {
          throw Inutilizavel(
              QStringLiteral("--unit dada mais de uma vez (%1 e %2): uma unidade, ou all").arg(unidade, valor));
        }
        unidade = valor;
      }
    } else if (opcao.startsWith(QLatin1Char('-'))) {
      throw Inutilizavel(QStringLiteral("opção desconhecida: %1").arg(opcao));
    } else if (!pacote.isNull()) {
      throw Inutilizavel(QStringLiteral("mais de um PACOTE, ou texto depois dele: %1").arg(opcao.left(40)));
    } else {
      pacote = opcao;
    }
  }
  if ((temAviso || alvo.limites.critico) && !alvo.plugin) {
    throw Inutilizavel(QStringLiteral("-w e -c valem só com --nagios"));
  }
  if (alvo.limites.critico && *alvo.limites.critico < alvo.limites.aviso) {
    throw Inutilizavel(QStringLiteral("-c (%1) abaixo de -w (%2)").arg(*alvo.limites.critico).arg(alvo.limites.aviso));
  }
  if (!pacote.isNull()) {
    if (temBanco || !unidade.isNull()) {
      throw Inutilizavel(QStringLiteral("o PACOTE já diz o banco e a unidade: %1 não se combina com ele")
                             .arg(temBanco ? QStringLiteral("--db") : QStringLiteral("--unit")));
    }
    ExigeHexadecimal(pacote);
    Alvo doPacote = LePacote(pacote, settings);
    doPacote.plugin = alvo.plugin;
    doPacote.limites = alvo.limites;
    doPacote.metricas = alvo.metricas;
    return doPacote;
  }
  if (!temBanco || unidade.isNull()) {
    throw Inutilizavel(
        QStringLiteral("uso: urederer --check PACOTE | urederer --check --db SERVIDOR/PORTA:BANCO "
                       "--unit N|all"));
  }
  if (unidade != QStringLiteral("all")) alvo.unidades.push_back(Unidade(unidade));
  return alvo;
}

// One decimal is enough for the summary: 1234 ms becomes "1.2 s".
QString Segundos(qint64 ms) { return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + QStringLiteral(" s"); }

}  // namespace

namespace {

// The metrics file, replaced whole; the last completed check's time carried over from
// the file before when this one did not complete. Throws plat::Error.
void GravaMetricas(const QString &caminho, const TFigurasConferencia &f) {
  std::int64_t ultima = 0;
  QString anterior;
  if (f.concluida) {
    ultima = QDateTime::currentSecsSinceEpoch();
  } else {
    QFile velho(caminho);
    if (velho.open(QIODevice::ReadOnly)) {
      anterior = QString::fromUtf8(velho.read(1 << 20));
      ultima = UltimaConcluida(anterior).value_or(0);
    }
  }
  plat::writeFileAtomically(caminho, TextoMetricas(f, ultima, anterior).toUtf8(), 0644);
}

// A metrics path is a regular file or not there yet: anything else (a FIFO, a device, a
// folder, a link) is refused, never replaced by the file.
void ConfereMetricas(const QString &caminho) {
  struct stat s {};
  if (::lstat(QFile::encodeName(caminho).constData(), &s) != 0) {
    if (errno == ENOENT) return;
    throw Inutilizavel(QStringLiteral("--metrics: %1 não pode ser examinado: %2")
                           .arg(caminho, QString::fromLocal8Bit(std::strerror(errno))));
  }
  if (!S_ISREG(s.st_mode)) {
    throw Inutilizavel(
        QStringLiteral("--metrics espera um arquivo comum, ou um nome ainda livre: %1 não é").arg(caminho));
  }
}

}  // namespace

namespace {

// What the options and the settings give a check: what to check, where, and how to
// repair it.
struct TPedidoConferencia {
  Alvo alvo;
  QString banco;          // as the summary names it
  QString arquivoConfig;  // absolute, for the repair command
  QString arquivoBanco;   // the database's own settings file (URE_DB_CONFIG), absolute, likewise
  plat::ConnectionParams params;
};

// Reads the options and the settings; throws what makes them unusable. `alvo.plugin`
// is set first, so that a refusal is said as the plugin would say it.
void LePedido(const QStringList &argumentos, const QString &recusa, TPedidoConferencia &p,
              TFigurasConferencia &figuras) {
  p.alvo.plugin = argumentos.contains(QStringLiteral("--nagios"));
  if (!recusa.isEmpty()) throw Inutilizavel(recusa);
  // Read here, so that settings that cannot be used are unusable input like the
  // options: status 2, or UNKNOWN with its line as a monitoring plugin.
  const plat::Settings settings = plat::Settings::load();
  for (const QString &aviso : settings.warnings()) Avisa(aviso);
  if (!settings.file().isEmpty()) p.arquivoConfig = QFileInfo(settings.file()).absoluteFilePath();
  if (!settings.dbFile().isEmpty()) p.arquivoBanco = QFileInfo(settings.dbFile()).absoluteFilePath();
  p.alvo = LeOpcoes(argumentos, settings);
  if (!p.alvo.metricas.isEmpty()) ConfereMetricas(p.alvo.metricas);
  const TPartesConexao partes = ParseStringConexao(NormalizaStringConexao(p.alvo.conexao, QLocale()));
  p.banco = DescreveConexao(partes);
  figuras.banco = (partes.Server.isEmpty() ? QStringLiteral("localhost") : partes.Server) + QLatin1Char('/') +
                  partes.Port + QLatin1Char(':') + partes.DataBase;
  figuras.selecao = p.alvo.unidades.empty() ? QStringLiteral("all") : QString::number(p.alvo.unidades.front());
  PreencheParametros(p.params, partes, settings.required("URE_DB_USER"), settings.required("URE_DB_PASSWORD"));
  p.params.setBounds(LimitesDaConexao(settings));
  // The check only reads: the old record versions it meets are left to the launching
  // system's transactions and the server's collector, so that no dispensing waits
  // while the check cleans the pages it needs.
  p.params.setNoGarbageCollect(true);
}

// Unusable input: said, as the plugin's line too when it is one; returns the status.
int Recusa(const std::exception &e, const Alvo &alvo, TFigurasConferencia &figuras) {
  Avisa(QString::fromUtf8(e.what()));
  if (alvo.plugin) {
    figuras.motivo = QString::fromUtf8(e.what());
    std::printf("%s\n", LinhaPlugin(figuras, alvo.limites).toUtf8().constData());
    Avisa(QStringLiteral("desfecho: entrada inutilizável (UNKNOWN, status 3)"));
    return 3;
  }
  Avisa(QStringLiteral("desfecho: entrada inutilizável (status 2)"));
  return 2;
}

// What the check of every unit found.
struct TApurado {
  std::unique_ptr<TRegistroMudancas> registro;
  long produtos = 0, lotes = 0, diarios = 0, falhas = 0;
  std::size_t conferidas = 0;
  std::vector<int> diferem;       // units where something differs, for the repair commands
  QString erro;                   // why the check could not be completed
  bool servidorRecusado = false;  // a server too old: unusable input, not an unfinished check
  plat::ServerVersion versao;
};

long Alteradas(const TRegistroMudancas &registro) {
  long n = 0;
  for (int t = 0; t < TRegistroMudancas::kTabelas; ++t)
    n += registro.Total(static_cast<TRegistroMudancas::Tabela>(t)).alteradas;
  return n;
}

// Checks each unit asked for (every unit with lines or rows for "all"), the report on
// standard output unless the check is a plugin. Never throws: what stops it is `erro`.
TApurado ConfereUnidades(const TPedidoConferencia &p, TFigurasConferencia &figuras) {
  TApurado a;
  try {
    // The plugin's standard output is its one line: no report there.
    a.registro = p.alvo.plugin ? TRegistroMudancas::SemSaida() : TRegistroMudancas::NaSaidaPadrao();
    plat::Connection conn(p.params);
    conn.open();
    a.versao = conn.serverVersion();
    std::vector<int> unidades = p.alvo.unidades;
    if (unidades.empty()) {
      unidades = UnidadesDoBanco(conn);
      if (unidades.empty())
        throw plat::Error(plat::ErrorKind::BadInput, "nenhuma unidade tem movimento ou estoque neste banco");
    }
    for (int unidade : unidades) {
      const long antes = Alteradas(*a.registro);
      const TConferido c = ConfereUnidade(conn, unidade, *a.registro);
      if (Alteradas(*a.registro) > antes) a.diferem.push_back(unidade);
      ++a.conferidas;
      a.produtos += c.produtos;
      a.lotes += c.lotes;
      a.diarios += c.diarios;
      a.falhas += c.falhas;
      figuras.produtosDiferentes += c.diferentes;
      for (const QString &aviso : c.avisos) Avisa(aviso);
    }
    a.registro->Fecha();
  } catch (const plat::UnsupportedServer &e) {
    a.erro = QString::fromUtf8(e.what());
    a.servidorRecusado = true;
  } catch (const std::exception &e) {
    a.erro = QString::fromUtf8(e.what());
  }
  return a;
}

// The summary on standard error, and the figures the plugin and the metrics give.
void Resume(const TApurado &a, const QString &banco, qint64 decorridoMs, TFigurasConferencia &figuras) {
  Avisa(QStringLiteral("banco: ") + banco + (a.versao.known() ? QStringLiteral(", ") + a.versao.name() : QString()));
  Avisa(QStringLiteral("conferência de %1 unidade(s): %2 produtos, %3 lotes e %4 linhas diárias conferidos")
            .arg(a.conferidas)
            .arg(a.produtos)
            .arg(a.lotes)
            .arg(a.diarios));
  if (a.registro) {
    QStringList partes;
    for (int t = 0; t < TRegistroMudancas::kTabelas; ++t) {
      const auto tabela = static_cast<TRegistroMudancas::Tabela>(t);
      partes << QStringLiteral("%1 %2")
                    .arg(QString::fromLatin1(TRegistroMudancas::Nome(tabela)))
                    .arg(a.registro->Total(tabela).alteradas);
    }
    Avisa(QStringLiteral("linhas que diferem: ") + partes.join(QStringLiteral(", ")) +
          QStringLiteral(" (%1 valores)").arg(a.registro->Linhas()));
    for (const TMudanca &m : a.registro->Maiores()) {
      Avisa(QStringLiteral("maior diferença: %1 unidade %2 produto %3%4%5 %6: gravado %7, recalculado %8")
                .arg(m.tabela)
                .arg(m.unidade)
                .arg(m.produto, m.lote.isEmpty() ? QString() : QStringLiteral(" lote ") + m.lote,
                     m.data.isValid() ? QStringLiteral(" em ") + m.data.toString(QStringLiteral("yyyy-MM-dd"))
                                      : QString(),
                     m.coluna, m.antes.isEmpty() ? QStringLiteral("(nenhum)") : m.antes,
                     m.depois.isEmpty() ? QStringLiteral("(nenhum)") : m.depois));
    }
  }
  Avisa(QStringLiteral("tempo: ") + Segundos(decorridoMs));
  figuras.segundos = static_cast<double>(decorridoMs) / 1000.0;
  figuras.unidades = static_cast<long>(a.conferidas);
  figuras.produtos = a.produtos;
  if (a.registro) {
    figuras.estoque = a.registro->Total(TRegistroMudancas::Estoque).alteradas;
    figuras.lotes = a.registro->Total(TRegistroMudancas::Lote).alteradas;
    figuras.diarios = a.registro->Total(TRegistroMudancas::Diario).alteradas;
    figuras.itens = a.registro->Total(TRegistroMudancas::Itens).alteradas;
  }
  if (!a.erro.isEmpty()) {
    Avisa(QStringLiteral("a conferência não pôde ser concluída: ") + a.erro);
    figuras.motivo = a.erro;
  } else if (a.falhas > 0) {
    figuras.motivo = QStringLiteral("%1 produto(s) não puderam ser recalculados").arg(a.falhas);
  }
  figuras.concluida = figuras.motivo.isEmpty();
}

// The command that repairs what differs, exactly as it can be run from another shell
// (pasted from the journal, say): the settings files this check read (the database's
// own, which may hold its credentials, and URE_CONFIG's), this program, the database as
// given, each unit. Credentials given in the environment are not shown: said instead.
void DizReparos(const TApurado &a, const TPedidoConferencia &p) {
  if (!a.diferem.empty() &&
      (qEnvironmentVariableIsSet("URE_DB_USER") || qEnvironmentVariableIsSet("URE_DB_PASSWORD"))) {
    Avisa(QStringLiteral("o reparo usa também URE_DB_USER e URE_DB_PASSWORD como estão no ambiente desta conferência"));
  }
  QString arquivos;
  if (!p.arquivoBanco.isEmpty()) arquivos += QStringLiteral("URE_DB_CONFIG=%1 ").arg(CaminhoShell(p.arquivoBanco));
  if (!p.arquivoConfig.isEmpty()) arquivos += QStringLiteral("URE_CONFIG=%1 ").arg(CaminhoShell(p.arquivoConfig));
  for (int unidade : a.diferem) {
    Avisa(QStringLiteral("para reparar: %1%2 --db %3 --unit %4")
              .arg(arquivos, CaminhoShell(QCoreApplication::applicationFilePath()), AspasShell(p.alvo.conexao))
              .arg(unidade));
  }
}

}  // namespace

namespace {

// The metrics file of the check under way and its labels, for InterrompeVerificacao.
std::mutex metricasMutex;
std::optional<std::pair<QString, TFigurasConferencia>> metricasEmCurso;  // guarded by metricasMutex

}  // namespace

void InterrompeVerificacao(int sinal) {
  std::lock_guard lock(metricasMutex);
  if (!metricasEmCurso) return;
  TFigurasConferencia f = metricasEmCurso->second;
  f.concluida = false;
  f.motivo = QStringLiteral("interrompida pelo sinal %1").arg(sinal);
  try {
    GravaMetricas(metricasEmCurso->first, f);
  } catch (const std::exception &e) {
    Avisa(QStringLiteral("o arquivo de métricas não foi gravado: ") + QString::fromUtf8(e.what()));
  }
  metricasEmCurso.reset();
}

int Verifica(const QStringList &argumentos, const QString &recusa) {
  QElapsedTimer relogio;
  relogio.start();
  TPedidoConferencia pedido;
  TFigurasConferencia figuras;
  try {
    LePedido(argumentos, recusa, pedido, figuras);
  } catch (const std::exception &e) {
    return Recusa(e, pedido.alvo, figuras);
  }
  if (!pedido.alvo.metricas.isEmpty()) {
    std::lock_guard lock(metricasMutex);
    metricasEmCurso.emplace(pedido.alvo.metricas, figuras);
  }
  const TApurado apurado = ConfereUnidades(pedido, figuras);
  Resume(apurado, pedido.banco, relogio.elapsed(), figuras);
  const Alvo &alvo = pedido.alvo;
  if (!alvo.metricas.isEmpty()) {
    std::lock_guard lock(metricasMutex);
    metricasEmCurso.reset();  // a signal from now on leaves this check's own file
    try {
      GravaMetricas(alvo.metricas, figuras);
    } catch (const std::exception &e) {
      // Said; the check's own outcome stands (a file left stale is what the alert on the
      // last completed check's age is for).
      Avisa(QStringLiteral("o arquivo de métricas não foi gravado: ") + QString::fromUtf8(e.what()));
    }
  }
  if (alvo.plugin) {
    const EstadoPlugin e = Estado(figuras, alvo.limites);
    std::printf("%s\n", LinhaPlugin(figuras, alvo.limites).toUtf8().constData());
    std::fflush(stdout);
    static const char *const estados[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    Avisa(QStringLiteral("desfecho: %1 (status %2)")
              .arg(QString::fromLatin1(estados[static_cast<int>(e)]))
              .arg(static_cast<int>(e)));
    return static_cast<int>(e);
  }
  if (apurado.servidorRecusado) {
    Avisa(QStringLiteral("desfecho: servidor inutilizável (status 2)"));
    return 2;
  }
  const int status = !figuras.concluida ? 1 : figuras.difere() ? 3 : 0;
  static const char *const nomes[] = {"nada difere", "não concluída", "", "há diferenças"};
  Avisa(QStringLiteral("desfecho: %1 (status %2)").arg(QString::fromUtf8(nomes[status])).arg(status));
  DizReparos(apurado, pedido);
  return status;
}
