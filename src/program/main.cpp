// The worker's entry: the signal thread, the application object, the database module,
// the runner window, the message loop. The exit status says how the job ended: 0 the
// row says TERMINOU (or there was no job), 1 the job failed or was interrupted, 2 the
// package or the settings could not be used. The row stays the launching system's report.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <unistd.h>

#include "data/uDM.h"
#include "db/Connection.h"
#include "base/CharacterType.h"
#include "base/FreeMemory.h"
#include "base/Settings.h"
#include "runner/Application.h"
#include "runner/ControladorJob.h"
#include "runner/QtUserInterface.h"
#include "runner/Sinais.h"
#include "runner/uPrin.h"
#include "runner/Verificacao.h"

#ifndef URE_VERSION
#define URE_VERSION "0"
#endif

namespace {

// The worker keeps no log: Qt's own diagnostics (no XDG runtime folder, a C locale on a
// server, a display that does not open) are dropped, and only the worker's reports reach
// standard error.
void quietQt(QtMsgType type, const QMessageLogContext &, const QString &message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    std::fprintf(stderr, "urederer: %s\n", message.toUtf8().constData());
  }
}

constexpr const char *kAjuda =
    "uso: urederer PACOTE\n"
    "     urederer --db SERVIDOR/PORTA:BANCO --unit N    (reparo: o recálculo da unidade N\n"
    "                                                     sem pacote; LOGIN é o nome da conta)\n"
    "\n"
    "Executa um trabalho descrito pelo PACOTE (o JSON de parâmetros cifrado com a chave\n"
    "do pacote, em hexadecimal; veja urederer-pacote) e termina. O desfecho fica na\n"
    "linha da ação em MON_INDICADORES; um resumo vai para a saída de erros.\n"
    "Sem argumento, com um argumento em branco ou com \"design\": nenhum trabalho.\n"
    "\n"
    "Status de saída: 0 TERMINOU (ou nenhum trabalho); 1 o trabalho falhou ou foi\n"
    "interrompido; 2 o pacote ou a configuração não pôde ser usado; 4 recusado: outro\n"
    "recálculo da mesma unidade está em andamento, e nada foi gravado.\n"
    "SIGTERM, SIGINT e SIGHUP pedem o fim: nenhum produto novo começa, a linha recebe\n"
    "\"O processo foi interrompido no servidor\" e o processo termina com status 1.\n"
    "\n"
    "Configuração: variáveis URE_* ou o arquivo INI indicado por URE_CONFIG (README).\n"
    "  --help     esta ajuda\n"
    "  --version  a versão\n"
    "\n"
    "uso: urederer --check PACOTE [--nagios [-w N] [-c N]] [--metrics ARQUIVO]\n"
    "     urederer --check --db SERVIDOR/PORTA:BANCO --unit N|all [as mesmas opções]\n"
    "\n"
    "Confere o estoque de uma unidade (ou de todas as unidades com movimento ou estoque\n"
    "no banco) sem gravar nada: calcula o que o recálculo gravaria (totais por produto e\n"
    "por lote, linhas diárias, linhas que seriam criadas, códigos de lote provisórios) e\n"
    "compara com o que está gravado, numa transação só de leitura por unidade. Cada valor\n"
    "que difere vai para a saída padrão em CSV separado por \";\" (tabela;unidade;produto;\n"
    "lote;data;coluna;gravado;recalculado;transacao, números com vírgula decimal); um\n"
    "resumo vai para a saída de erros. Não escreve em MON_INDICADORES.\n"
    "Status de saída: 0 nada difere; 3 há diferenças; 1 a conferência não pôde ser\n"
    "concluída (conexão, servidor que parou de responder, unidade inexistente); 2\n"
    "entrada inutilizável (pacote, configuração, opções, string de conexão).\n"
    "  --nagios       uma linha de plugin de monitoramento na saída padrão (OK, WARNING,\n"
    "                 CRITICAL, UNKNOWN e dados de desempenho); status 0, 1, 2 e 3\n"
    "  -w N, -c N     WARNING acima de N produtos que diferem (padrão 0), CRITICAL acima\n"
    "                 de N (padrão: nunca)\n"
    "  --metrics ARQ  os mesmos números no formato de texto do Prometheus, trocado por\n"
    "                 inteiro (coletor textfile do node_exporter)\n";

// The repair form, "urederer --db SERVER/PORT:DATABASE --unit N": the recalculation of
// that unit as a job like any other (its row, its statuses, its summary, its changes
// file), under the account's name as LOGIN and USUARIO. Throws plat::Error(BadInput)
// naming what is wrong with the options.
TReparo LeReparo(const QStringList &args) {
  auto inutilizavel = [](const QString &m) { throw plat::Error(plat::ErrorKind::BadInput, m.toStdString()); };
  QString banco, unidade;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString &opcao = args[i];
    if (opcao != QStringLiteral("--db") && opcao != QStringLiteral("--unit")) {
      inutilizavel(
          QStringLiteral("opção desconhecida: %1 (uso: urederer --db SERVIDOR/PORTA:BANCO --unit N)").arg(opcao));
    }
    if (i + 1 >= args.size()) inutilizavel(QStringLiteral("falta o valor de %1").arg(opcao));
    QString &destino = opcao == QStringLiteral("--db") ? banco : unidade;
    if (!destino.isNull()) inutilizavel(QStringLiteral("%1 dada mais de uma vez").arg(opcao));
    destino = args[++i];
    if (PareceOpcao(destino)) {
      inutilizavel(QStringLiteral("%1 espera um valor, não a opção %2").arg(opcao, destino.left(40)));
    }
  }
  if (banco.isNull() || unidade.isNull())
    inutilizavel(QStringLiteral("uso: urederer --db SERVIDOR/PORTA:BANCO --unit N"));
  bool ok = false;
  const int n = unidade.trimmed().toInt(&ok);
  if (!ok) inutilizavel(QStringLiteral("--unit espera o número de uma unidade: '%1'").arg(unidade));
  const passwd *conta = ::getpwuid(::geteuid());
  const QString login = conta ? QString::fromLocal8Bit(conta->pw_name) : QString::number(::geteuid());
  return TReparo{banco, n, login};
}

}  // namespace

int main(int argc, char **argv) {
  plat::useUtf8CharacterType();
  plat::limitHeapArenas();
  // Before any other thread exists, so every thread inherits the block (TSinais).
  TSinais sinais;
  // A reader of standard output or error that went away (a launching system that closed
  // its end, a pipe into head) must not end the worker: a job would die before it starts,
  // or after its row says TERMINOU with a status that says it was killed. A write there
  // fails with EPIPE instead; the summary is lost, not the job or its status.
  std::signal(SIGPIPE, SIG_IGN);
  // Help only when asked for alone: "--help" as an option's value (a database file
  // saying UNIDADES=--help) is unusable input, not a report that ends well.
  const bool soAjuda = (argc == 2 || (argc == 3 && std::strcmp(argv[1], "--check") == 0)) &&
                       (std::strcmp(argv[argc - 1], "--help") == 0 || std::strcmp(argv[argc - 1], "-h") == 0);
  if (soAjuda) {
    std::fputs(kAjuda, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("urederer %s\n", URE_VERSION);
    return 0;
  }

  int posicaoCheck = 0;  // where "--check" stands; a check's options come after it
  for (int i = 1; i < argc && posicaoCheck == 0; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) posicaoCheck = i;
  }
  if (posicaoCheck > 0) {
    // Writes nothing: a signal ends it at once.
    sinais.Conecta([](int sinal) {
      InterrompeVerificacao(sinal);
      std::fprintf(stderr, "urederer: conferência interrompida pelo sinal %d (status 1)\n", sinal);
      std::_Exit(1);
    });
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeAt(posicaoCheck);
    return Verifica(args.mid(1), posicaoCheck == 1 ? QString()
                                                   : QStringLiteral("--check deve ser o primeiro argumento "
                                                                    "(uso: urederer --check ...)"));
  }

  qInstallMessageHandler(quietQt);
  const bool pediuTela = UreApplication::choosePlatform();
  UreApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  if (pediuTela && QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    std::fprintf(
        stderr, "urederer: a tela %s não pôde ser aberta; a janela segue sem tela (offscreen)\n",
        qgetenv("DISPLAY").isEmpty() ? qgetenv("WAYLAND_DISPLAY").constData() : qgetenv("DISPLAY").constData());
  }

  plat::Settings settings;
  try {
    settings = plat::Settings::load();
  } catch (const plat::SettingsError &e) {
    std::fprintf(stderr, "urederer: %s\n", e.what());
    return 2;
  }
  for (const QString &aviso : settings.warnings()) std::fprintf(stderr, "urederer: %s\n", aviso.toUtf8().constData());
  try {
    plat::keepAttachmentsOnSignals();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "urederer: %s\n", e.what());
  }

  QtUserInterface ui;
  plat::setUserInterface(&ui);

  Tdms dm(settings);
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  TPedido pedido = args.value(0);
  if (!args.isEmpty() && args[0].startsWith(QStringLiteral("--"))) {
    try {
      pedido = LeReparo(args);
    } catch (const plat::Error &e) {
      std::fprintf(stderr, "urederer: %s\n", e.what());
      std::fprintf(stderr, "urederer: desfecho: pacote ou configuração inutilizável (status 2)\n");
      return 2;
    }
  }
  TControladorJob controlador(dm, &app);
  controlador.Comeca(std::move(pedido));
  TfPrin prin(controlador);
  QObject::connect(&controlador, &TControladorJob::Encerrado, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  sinais.Conecta([&controlador](int) { controlador.Interrompe(); });
  sinais.RecusaSuspensao(
      "urederer: o trabalho não se suspende (Ctrl-Z, SIGTSTP): parado, seguraria linhas que o balcão da farmácia "
      "espera; Ctrl-C o interrompe\n");
  prin.showMinimized();
  app.exec();
  const int status = controlador.StatusDeSaida();
  sinais.Conecta({});  // waits for a handler call in progress: the controller goes first
  if (controlador.Abandonou()) {
    std::fflush(stderr);
    std::_Exit(status);  // the job's thread still waits in its login
  }
  return status;
}
