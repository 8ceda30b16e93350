#include "runner/Verificacao.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <cstdio>

#include "base/NewFile.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "cipher/ECripto.h"
#include "data/ConnString.h"
#include "db/Connection.h"
#include "runner/JobRunner.h"
#include "runner/JsonToDataset.h"
#include "runner/Monitoramento.h"
#include "stock/Conferencia.h"

namespace {

class Inutilizavel : public plat::Error {
 public:
  explicit Inutilizavel(const QString &m) : plat::Error(plat::ErrorKind::BadInput, m.toStdString()) {}
};

struct Alvo {
  QString conexao;
  std::vector<int> unidades;  // empty: every unit of the database
  bool plugin = false;        // --nagios: one plugin line on standard output
  TLimites limites;           // -w, -c
  QString metricas;           // --metrics FILE
};

// A whole number of products, for -w and -c.
long Limite(const QString &opcao, const QString &texto) {
  bool ok = false;
  const long n = texto.toLong(&ok);
  if (!ok || n < 0)
    throw Inutilizavel(QStringLiteral("%1 espera um número de produtos (0 ou mais): '%2'").arg(opcao, texto));
  return n;
}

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
  bool hex = !p.isEmpty() && p.size() % 2 == 0;
  for (const QChar c : p)
    hex = hex && (c.isDigit() || (c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F')));
  if (!hex) {
    throw Inutilizavel(
        QStringLiteral("o PACOTE deve ser um número par de dígitos hexadecimais e nada mais; "
                       "há texto que não pertence a ele"));
  }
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
      if (i + 1 >= a.size()) throw Inutilizavel(QStringLiteral("falta o valor de %1").arg(opcao));
      const QString valor = a[++i];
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
      if (i + 1 >= a.size()) throw Inutilizavel(QStringLiteral("falta o valor de %1").arg(opcao));
      const QString valor = a[++i];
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

QString Segundos(qint64 ms) { return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + QStringLiteral(" s"); }

// `s` as one word of a POSIX shell: between single quotes, each inner quote closed,
// escaped and opened again.
QString AspasShell(QString s) {
  s.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// A path as one word of a POSIX shell: as it stands when it holds only characters the
// shell takes literally, else quoted.
QString CaminhoShell(const QString &caminho) {
  static const QRegularExpression simples(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
  return simples.match(caminho).hasMatch() ? caminho : AspasShell(caminho);
}

}  // namespace

namespace {

// The metrics file, replaced whole; the last completed check's time carried over from
// the file before when this one did not complete. Throws plat::Error.
void GravaMetricas(const QString &caminho, const TFigurasConferencia &f) {
  std::int64_t ultima = 0;
  if (f.concluida) {
    ultima = QDateTime::currentSecsSinceEpoch();
  } else {
    QFile velho(caminho);
    if (velho.open(QIODevice::ReadOnly)) ultima = UltimaConcluida(QString::fromUtf8(velho.read(1 << 20))).value_or(0);
  }
  plat::writeFileAtomically(caminho, TextoMetricas(f, ultima).toUtf8(), 0644);
}

}  // namespace

int Verifica(const QStringList &argumentos) {
  QElapsedTimer relogio;
  relogio.start();
  Alvo alvo;
  alvo.plugin = argumentos.contains(QStringLiteral("--nagios"));  // for a refusal of the other options
  QString banco;
  QString arquivoConfig;  // absolute, for the repair command
  plat::ConnectionParams params;
  TFigurasConferencia figuras;
  try {
    // Read here, so that settings that cannot be used are unusable input like the
    // options: status 2, or UNKNOWN with its line as a monitoring plugin.
    const plat::Settings settings = plat::Settings::load();
    for (const QString &aviso : settings.warnings()) Avisa(aviso);
    if (!settings.file().isEmpty()) arquivoConfig = QFileInfo(settings.file()).absoluteFilePath();
    alvo = LeOpcoes(argumentos, settings);
    const TPartesConexao partes = ParseStringConexao(NormalizaStringConexao(alvo.conexao, QLocale()));
    banco = DescreveConexao(partes);
    figuras.banco = (partes.Server.isEmpty() ? QStringLiteral("localhost") : partes.Server) + QLatin1Char('/') +
                    partes.Port + QLatin1Char(':') + partes.DataBase;
    figuras.selecao = alvo.unidades.empty() ? QStringLiteral("all") : QString::number(alvo.unidades.front());
    PreencheParametros(params, partes, settings.required("URE_DB_USER"), settings.required("URE_DB_PASSWORD"));
    params.setBounds(LimitesDaConexao(settings));
    // The check only reads: the old record versions it meets are left to the launching
    // system's transactions and the server's collector, so that no dispensing waits
    // while the check cleans the pages it needs.
    params.setNoGarbageCollect(true);
  } catch (const std::exception &e) {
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

  std::unique_ptr<TRegistroMudancas> registro;
  long produtos = 0, lotes = 0, diarios = 0, falhas = 0;
  std::size_t conferidas = 0;
  std::vector<int> diferem;  // units where something differs, for the repair commands
  QString erro;
  bool servidorRecusado = false;  // a server too old: unusable input, not an unfinished check
  plat::ServerVersion versao;
  try {
    // The plugin's standard output is its one line: no report there.
    registro = alvo.plugin ? TRegistroMudancas::SemSaida() : TRegistroMudancas::NaSaidaPadrao();
    plat::Connection conn(params);
    conn.open();
    versao = conn.serverVersion();
    std::vector<int> unidades = alvo.unidades;
    if (unidades.empty()) {
      unidades = UnidadesDoBanco(conn);
      if (unidades.empty())
        throw plat::Error(plat::ErrorKind::BadInput, "nenhuma unidade tem movimento ou estoque neste banco");
    }
    auto alteradas = [&] {
      long n = 0;
      for (int t = 0; t < TRegistroMudancas::kTabelas; ++t)
        n += registro->Total(static_cast<TRegistroMudancas::Tabela>(t)).alteradas;
      return n;
    };
    for (int unidade : unidades) {
      const long antes = alteradas();
      const TConferido c = ConfereUnidade(conn, unidade, *registro);
      if (alteradas() > antes) diferem.push_back(unidade);
      ++conferidas;
      produtos += c.produtos;
      lotes += c.lotes;
      diarios += c.diarios;
      falhas += c.falhas;
      figuras.produtosDiferentes += c.diferentes;
      for (const QString &a : c.avisos) Avisa(a);
    }
    registro->Fecha();
  } catch (const plat::UnsupportedServer &e) {
    erro = QString::fromUtf8(e.what());
    servidorRecusado = true;
  } catch (const std::exception &e) {
    erro = QString::fromUtf8(e.what());
  }

  Avisa(QStringLiteral("banco: ") + banco + (versao.known() ? QStringLiteral(", ") + versao.name() : QString()));
  Avisa(QStringLiteral("conferência de %1 unidade(s): %2 produtos, %3 lotes e %4 linhas diárias conferidos")
            .arg(conferidas)
            .arg(produtos)
            .arg(lotes)
            .arg(diarios));
  if (registro) {
    QStringList partes;
    for (int t = 0; t < TRegistroMudancas::kTabelas; ++t) {
      const auto tabela = static_cast<TRegistroMudancas::Tabela>(t);
      partes << QStringLiteral("%1 %2")
                    .arg(QString::fromLatin1(TRegistroMudancas::Nome(tabela)))
                    .arg(registro->Total(tabela).alteradas);
    }
    Avisa(QStringLiteral("linhas que diferem: ") + partes.join(QStringLiteral(", ")) +
          QStringLiteral(" (%1 valores)").arg(registro->Linhas()));
    for (const TMudanca &m : registro->Maiores()) {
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
  Avisa(QStringLiteral("tempo: ") + Segundos(relogio.elapsed()));
  figuras.segundos = static_cast<double>(relogio.elapsed()) / 1000.0;
  figuras.unidades = static_cast<long>(conferidas);
  figuras.produtos = produtos;
  if (registro) {
    figuras.estoque = registro->Total(TRegistroMudancas::Estoque).alteradas;
    figuras.lotes = registro->Total(TRegistroMudancas::Lote).alteradas;
    figuras.diarios = registro->Total(TRegistroMudancas::Diario).alteradas;
    figuras.itens = registro->Total(TRegistroMudancas::Itens).alteradas;
  }
  if (!erro.isEmpty()) {
    Avisa(QStringLiteral("a conferência não pôde ser concluída: ") + erro);
    figuras.motivo = erro;
  } else if (falhas > 0) {
    figuras.motivo = QStringLiteral("%1 produto(s) não puderam ser recalculados").arg(falhas);
  }
  figuras.concluida = figuras.motivo.isEmpty();
  if (!alvo.metricas.isEmpty()) {
    try {
      GravaMetricas(alvo.metricas, figuras);
    } catch (const std::exception &e) {
      Avisa(QStringLiteral("o arquivo de métricas não foi gravado: ") + QString::fromUtf8(e.what()));
      if (figuras.concluida) figuras.motivo = QString::fromUtf8(e.what());
      figuras.concluida = false;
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
  if (servidorRecusado) {
    Avisa(QStringLiteral("desfecho: servidor inutilizável (status 2)"));
    return 2;
  }
  const int status = !figuras.concluida ? 1 : figuras.difere() ? 3 : 0;
  static const char *const nomes[] = {"nada difere", "não concluída", "", "há diferenças"};
  Avisa(QStringLiteral("desfecho: %1 (status %2)").arg(QString::fromUtf8(nomes[status])).arg(status));
  // The command that repairs what differs, exactly as it can be run from another shell
  // (pasted from the journal, say): the settings file this check read, this program, the
  // database as given, each unit. Credentials given in the environment are not shown:
  // said instead.
  if (!diferem.empty() && (qEnvironmentVariableIsSet("URE_DB_USER") || qEnvironmentVariableIsSet("URE_DB_PASSWORD"))) {
    Avisa(QStringLiteral("o reparo usa também URE_DB_USER e URE_DB_PASSWORD como estão no ambiente desta conferência"));
  }
  const QString config =
      arquivoConfig.isEmpty() ? QString() : QStringLiteral("URE_CONFIG=%1 ").arg(CaminhoShell(arquivoConfig));
  for (int unidade : diferem) {
    Avisa(QStringLiteral("para reparar: %1%2 --db %3 --unit %4")
              .arg(config, CaminhoShell(QCoreApplication::applicationFilePath()), AspasShell(alvo.conexao))
              .arg(unidade));
  }
  return status;
}
