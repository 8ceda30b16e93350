#include "runner/uPrin.h"

#include <QCloseEvent>
#include <QDate>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <limits>

#include "cipher/ECripto.h"
#include "data/ConnString.h"
#include "data/uDM.h"
#include "platform/RegionalFormat.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/ThreadTimer.h"
#include "runner/Application.h"
#include "runner/AtualizaMonitor.h"
#include "runner/IIF.h"
#include "runner/JsonToDataset.h"
#include "runner/MemoriaEmUso.h"
#include "runner/RunnerError.h"
#include "stock/uDMEstoque.h"

namespace {

constexpr double kBaseMemoria = 30000000.0;
const QString kInterrompido = QStringLiteral("O processo foi interrompido no servidor");

// One line on standard error: what could not reach the monitoring row.
void Avisa(QString line) {
  line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  std::fprintf(stderr, "urederer: %s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

QFont fonte(int pixels, bool bold = false) {
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

}  // namespace

TfPrin::TfPrin(Tdms &dm, UreApplication *app, QStringList args, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      dm_(dm),
      args_(std::move(args)) {
  if (app) app->setExceptionHandler([this](const QString &m) { AppException(m); });
  BuildLayout();
  FormCreate();
}

TfPrin::~TfPrin() { Tempo.reset(); }

void TfPrin::BuildLayout() {
  setWindowTitle(QStringLiteral("Ziriruzuvir Urederer"));
  setFixedSize(434, 128);
  setFont(fonte(11));
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }

  pInfo = new QFrame(this);
  pInfo->setObjectName(QStringLiteral("pInfo"));
  pInfo->setGeometry(0, 0, 434, 128);

  auto label = [this](const QString &text, int x, int y, int w, int h, bool bold = false,
                      Qt::Alignment align = Qt::AlignLeft) {
    auto *l = new QLabel(text, pInfo);
    l->setFont(fonte(11, bold));
    l->setAlignment(align | Qt::AlignVCenter);
    l->setGeometry(x, y, w, h);
    return l;
  };
  auto textWidth = [](const QString &text) { return QFontMetrics(fonte(11)).horizontalAdvance(text); };
  auto edit = [this](const QString &name, int x, int y, int w, int h) {
    auto *e = new QLineEdit(pInfo);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setGeometry(x, y, w, h);
    return e;
  };

  auto *titulo = new QLabel(QStringLiteral("Solicitação de Dados"), pInfo);
  titulo->setObjectName(QStringLiteral("lTitulo"));
  titulo->setFont(fonte(16, true));
  titulo->setAlignment(Qt::AlignCenter);
  titulo->setGeometry(0, 0, 434, 35);

  // Indicator row.
  const QString tInd = QStringLiteral("Indicador..:");
  int x = textWidth(tInd);
  label(tInd, 0, 35, x, 23);
  edRel = edit(QStringLiteral("edRel"), x, 35, 434 - x, 23);

  // User row.
  const QString tUsu = QStringLiteral("Usuário..:"), tData = QStringLiteral(" Data..:"),
                tHora = QStringLiteral(" Hora..:");
  x = textWidth(tUsu);
  label(tUsu, 0, 58, x, 23);
  edUser = edit(QStringLiteral("edUser"), x, 58, 144, 23);
  x += 144;
  label(tData, x, 58, textWidth(tData), 23);
  x += textWidth(tData);
  edData = edit(QStringLiteral("edData"), x, 58, 84, 23);
  x += 84;
  label(tHora, x, 58, textWidth(tHora), 23);
  x += textWidth(tHora);
  edHora = edit(QStringLiteral("edHora"), x, 58, 434 - x, 23);

  // Progress row.
  label(QStringLiteral("Tempo de processamento..:"), 0, 81, 144, 47);
  lTempo = label(QStringLiteral(" hh:mm:ss"), 144, 81, 73, 47, true);
  lTempo->setObjectName(QStringLiteral("lTempo"));
  label(QStringLiteral("Memória em uso..:  "), 217, 81, 97, 47, false, Qt::AlignRight);
  lMemory = label(QStringLiteral(" Kb"), 314, 81, 434 - 314, 47, true);
  lMemory->setObjectName(QStringLiteral("lMemory"));

  tmr = new QTimer(this);
  tmr->setInterval(1000);
  connect(tmr, &QTimer::timeout, this, &TfPrin::tmrTimer);
  tSair = new QTimer(this);
  tSair->setInterval(1000);
  connect(tSair, &QTimer::timeout, this, &TfPrin::tSairTimer);
  Tempo = std::make_unique<plat::ThreadTimer>(std::chrono::milliseconds(100), [this] { TempoTimer(); });
}

void TfPrin::FormCreate() {
  pInfo->hide();
  const QDateTime agora = QDateTime::currentDateTime();
  edData->setText(plat::formatDate(agora.date()));
  edHora->setText(plat::formatTime(agora.time()));
  Marcador.clear();
  dm_.mM.store(0.0);
  hI = agora.time();
  tSair->start();
  Tempo->setEnabled(true);
  tmr->start();
}

void TfPrin::JsonToDataset(plat::Dataset &table, const QString &text) { ::JsonToDataset(table, text); }

bool TfPrin::AtualizaMonitor(const QString &indicador, const QString &login, const QString &estado) {
  return ::AtualizaMonitor(dm_.ConORB.params(), hI, dm_.mM.load(), indicador, login, estado);
}

TfPrin::Gravacao TfPrin::GravaEstado(const QString &estado) {
  if (mParams.findField(QStringLiteral("LOGIN")) < 0) return Gravacao::SemLogin;
  return AtualizaMonitor(Marcador, mParams.asText(QStringLiteral("LOGIN")), estado) ? Gravacao::Gravada
                                                                                     : Gravacao::Recusada;
}

void TfPrin::RegistraErro(const QString &message) {
  erroTratado_ = true;
  const QString estado = QStringLiteral("ERRO: ") + message;
  try {
    switch (GravaEstado(estado)) {
      case Gravacao::SemLogin: Avisa(estado); break;
      case Gravacao::Recusada: Avisa(estado + QStringLiteral(" (recusado por MON_INDICADORES)")); break;
      case Gravacao::Gravada: break;
    }
  } catch (const std::exception &e) {
    Avisa(estado + QStringLiteral(" (não registrado em MON_INDICADORES: ") +
          QString::fromUtf8(e.what()) + QLatin1Char(')'));
  }
}

int TfPrin::LeInteiro32(const QString &campo) const {
  const std::int64_t v = mParams.asInteger(campo);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    throw RunnerError(QStringLiteral("%1 fora do intervalo de um inteiro de 32 bits: %2")
                          .arg(campo)
                          .arg(v)
                          .toStdString());
  }
  return static_cast<int>(v);
}

void TfPrin::tmrTimer() {
  tmr->stop();
  ForcaSaida = false;
  const QString argumento = args_.value(0);
  const QString aparado = plat::trimControl(argumento);
  if (aparado.isEmpty() || aparado == QStringLiteral("design")) {
    Sair();
    return;
  }
  Completou = false;
  pInfo->show();
  try {
    if (dm_.Crip->Key().isEmpty()) {
      throw plat::SettingsError("configuração ausente: URE_PACKAGE_KEY (a chave do pacote)");
    }
    JsonToDataset(mParams, dm_.Crip->CriptoHexToText(argumento));
    if (!mParams.isEmpty()) {
      const QString acao = mParams.asText(QStringLiteral("ACAO"));
      edRel->setText(acao);
      const QString usuario = mParams.asText(QStringLiteral("USUARIO"));
      edUser->setText(IIF(plat::trimControl(usuario).isEmpty(),
                          mParams.asText(QStringLiteral("LOGIN")), usuario)
                          .toString());
      Marcador = plat::trimControl(QLocale().toUpper(acao));
      dm_.strConn = NormalizaStringConexao(mParams.asText(QStringLiteral("STRINGCONEXAO")), QLocale());

      pDMEstoque registro;
      registro._Conexao = &dm_.ConORB.params();
      registro._Login = mParams.asText(QStringLiteral("LOGIN"));
      registro._Ano = LeInteiro32(QStringLiteral("EXERCICIO"));
      registro._Unidade = LeInteiro32(QStringLiteral("UNIDADE"));

      dm_.ConORB.close();
      dm_.ConORB.open();
      GravaEstado(QStringLiteral("INICIOU"));
      if (Marcador == QStringLiteral("ESTOQUE")) {
        auto job = std::make_unique<TDMEstoque>(this, registro);
      }
    }
    Completou = true;
    GravaEstado(QStringLiteral("TERMINOU"));
  } catch (const std::exception &e) {
    RegistraErro(QString::fromUtf8(e.what()));
    Sair();
  }
  Sair();
}

void TfPrin::Sair() {
  ForcaSaida = true;
  QCoreApplication::quit();
  close();
}

void TfPrin::tSairTimer() {
  if (!ForcaSaida) return;
  tSair->stop();
  QCoreApplication::quit();
  close();
}

void TfPrin::TempoTimer() {
  const double m = (MemoriaEmUso() - kBaseMemoria) / 1024.0;
  double pico = dm_.mM.load();
  while (m > pico && !dm_.mM.compare_exchange_weak(pico, m)) {
  }
  if (minimizado_.load()) return;
  const QString tempo = plat::formatElapsed(hI.msecsTo(QTime::currentTime()));
  const QString memoria = plat::formatKb(m);
  QMetaObject::invokeMethod(
      this,
      [this, tempo, memoria] {
        lTempo->setText(tempo);
        lMemory->setText(memoria);
      },
      Qt::QueuedConnection);
}

void TfPrin::FormCloseQuery() {
  if (Completou || erroTratado_) return;
  try {
    if (GravaEstado(kInterrompido) == Gravacao::Recusada) {
      Avisa(kInterrompido + QStringLiteral(" (recusado por MON_INDICADORES)"));
    }
  } catch (const std::exception &e) {
    Avisa(kInterrompido + QStringLiteral(" (não registrado em MON_INDICADORES: ") +
          QString::fromUtf8(e.what()) + QLatin1Char(')'));
  }
}

void TfPrin::closeEvent(QCloseEvent *event) {
  FormCloseQuery();
  event->accept();
}

void TfPrin::changeEvent(QEvent *event) {
  if (event->type() == QEvent::WindowStateChange) minimizado_.store(isMinimized());
  QWidget::changeEvent(event);
}

void TfPrin::AppException(const QString &message) {
  RegistraErro(message);
  QCoreApplication::quit();
  close();
}
