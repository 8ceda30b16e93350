/*
 * Runs one job behind a small status window and then ends the program. The constructor starts the
 * timers; tmrTimer fires once and runs Executa on a thread of its own, and the result comes back
 * through the event queue to Terminado, which joins that thread. TempoTimer samples the progress
 * and posts it to the window. Other threads reach the widgets only through queued calls, so the
 * widgets stay with the UI thread. A stop request goes through Interrompe, which ends an idle
 * window directly and can abandon a job still blocked in its login.
 */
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
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include "base/RegionalFormat.h"
#include "base/ThreadTimer.h"
#include "data/uDM.h"
#include "runner/Application.h"

namespace {

constexpr int kLargura = 434, kAltura = 151;  // the progress row below the original 128

QFont fonte(int pixels, bool bold = false) {
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

}  // namespace

TfPrin::TfPrin(Tdms &dm, UreApplication *app, QStringList args, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      runner(dm, QTime::currentTime()),
      dm_(dm),
      args_(std::move(args)) {
  if (app) app->setExceptionHandler([this](const QString &m) { AppException(m); });
  BuildLayout();
  FormCreate();
}

TfPrin::~TfPrin() {
  // A std::thread destroyed while joinable terminates the process, so it is either detached or
  // joined here. In the second case the runner is told to stop first, so that the join does not
  // wait for the whole job.
  if (abandonado_ && trabalho_.joinable()) {
    trabalho_.detach();  // blocked in a login that nothing can cancel; the process ends
  } else if (trabalho_.joinable()) {
    runner.Interrompe();
    trabalho_.join();
  }
  // Destroyed explicitly while the runner and the widgets that its callback uses still exist.
  Tempo.reset();
}

void TfPrin::BuildLayout() {
  setWindowTitle(QStringLiteral("Ziriruzuvir Urederer"));
  setFixedSize(kLargura, kAltura);
  setFont(fonte(11));
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    // Subtracting the window's own centre, (216, 75) for 434 by 151, turns the screen's centre
    // into a top left corner.
    move(screen->availableGeometry().center() - rect().center());
  }

  pInfo = new QFrame(this);
  pInfo->setObjectName(QStringLiteral("pInfo"));
  pInfo->setGeometry(0, 0, kLargura, kAltura);

  auto label = [this](const QString &text, int x, int y, int w, int h, bool bold = false,
                      Qt::Alignment align = Qt::AlignLeft) {
    auto *l = new QLabel(text, pInfo);
    l->setFont(fonte(11, bold));
    l->setAlignment(align | Qt::AlignVCenter);
    l->setGeometry(x, y, w, h);
    return l;
  };
  // Label widths are measured, not fixed, so each field starts where its text ends even if another
  // font stands in for Tahoma.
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
  // x is the running left edge of the row, and the last field takes what remains of the 434
  // pixels: a label 60 wide leaves a field of 374.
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

  // Stage row: what the job does now and, while it applies, the products done.
  const QString tFase = QStringLiteral("Etapa..:");
  x = textWidth(tFase);
  label(tFase, 0, 128, x, 23);
  lFase = label(QString(), x, 128, 144, 23, true);
  lFase->setObjectName(QStringLiteral("lFase"));
  x += 144;
  pbProdutos = new QProgressBar(pInfo);
  pbProdutos->setObjectName(QStringLiteral("pbProdutos"));
  pbProdutos->setGeometry(x, 130, kLargura - x - 2, 19);
  // The maximum is 1 and not 0 because a range of 0 to 0 makes QProgressBar show a moving busy
  // bar.
  pbProdutos->setRange(0, 1);
  pbProdutos->setValue(0);
  pbProdutos->setFormat(QStringLiteral("%v de %m produtos"));
  pbProdutos->setFont(fonte(11));

  tmr = new QTimer(this);
  tmr->setInterval(1000);
  connect(tmr, &QTimer::timeout, this, &TfPrin::tmrTimer);
  tSair = new QTimer(this);
  tSair->setInterval(1000);
  connect(tSair, &QTimer::timeout, this, &TfPrin::tSairTimer);
  Tempo = std::make_unique<plat::ThreadTimer>(std::chrono::milliseconds(100), [this] { TempoTimer(); });
}

// Sets the starting values and starts the timers. The panel stays hidden until tmrTimer knows that
// there is a job to show.
void TfPrin::FormCreate() {
  pInfo->hide();
  const QDateTime agora = QDateTime::currentDateTime();
  edData->setText(plat::formatDate(agora.date()));
  edHora->setText(plat::formatTime(agora.time()));
  dm_.mM.store(0.0);
  hI = agora.time();
  // The runner gets the same start time as the window, so both count from one moment.
  runner.hI = hI;
  tSair->start();
  Tempo->setEnabled(true);
  // The job does not start here: the tick comes about a second later from the event loop, when
  // construction is over.
  tmr->start();
}

void TfPrin::tmrTimer() {
  // Stopping the timer makes this a single shot; a second run would assign to trabalho_ while it
  // still holds a thread.
  tmr->stop();
  ForcaSaida = false;
  const QString argumento = args_.value(0);
  if (!TJobRunner::HaTrabalho(argumento)) {
    Sair();
    return;
  }
  // A stop request that came before this tick is honoured here, before any thread is started.
  if (runner.Interrompido()) {
    ParadoAntes();
    return;
  }
  iniciado_ = true;
  pInfo->show();
  // Set before the thread exists, so there is no moment when a running job looks idle to
  // closeEvent or Interrompe.
  rodando_.store(true);
  trabalho_ = std::thread([this, argumento] {
    const Desfecho d = runner.Executa(argumento, [this](const TJobRunner::Identificacao &id) {
      QMetaObject::invokeMethod(
          this,
          [this, id] {
            // id is captured by copy, because the reference passed to the callback may be gone by
            // the time the UI thread runs this.
            edRel->setText(id.acao);
            edUser->setText(id.usuario);
          },
          Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(
        this, [this, d] { Terminado(d); }, Qt::QueuedConnection);
  });
}

// Posting this call is the last thing the job's thread does, so the join is short. rodando_ must
// be cleared before Sair, or closeEvent would refuse the close.
void TfPrin::Terminado(Desfecho desfecho) {
  trabalho_.join();
  rodando_.store(false);
  desfecho_ = desfecho;
  Sair();
}

// The runner is told at once on the caller's thread; the rest is queued because it reads the
// window's state and may close it.
void TfPrin::Interrompe() {
  runner.Interrompe();
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!rodando_.load()) {
          // Before the job starts there is nothing to stop: end now, and say so.
          if (!iniciado_ && TJobRunner::HaTrabalho(args_.value(0))) {
            ParadoAntes();
          } else {
            Sair();
          }
          return;
        }
        // A login cannot be cancelled: one still waiting for the server a second from
        // now is abandoned, and the process ends without waiting for it.
        QTimer::singleShot(1000, this, [this] {
          // Both conditions are tested again after the second: by then the job may have ended, or
          // left the login and be able to stop by itself.
          if (rodando_.load() && runner.EmLogin()) Abandona();
        });
      },
      Qt::QueuedConnection);
}

void TfPrin::ParadoAntes() {
  EncerraInterrompido(
      QStringLiteral("interrompido antes de começar: nenhum trabalho foi feito e nenhuma linha foi gravada"));
}

void TfPrin::Abandona() {
  // Set before Sair closes the window: rodando_ is still true, and this flag is what makes
  // closeEvent accept and the destructor detach.
  abandonado_ = true;
  EncerraInterrompido(
      QStringLiteral("interrompido durante o login: o login foi abandonado e nenhuma linha foi gravada"));
}

void TfPrin::EncerraInterrompido(const QString &motivo) {
  desfecho_ = runner.EncerraSemJob(motivo);
  Sair();
}

void TfPrin::Sair() {
  // Lets tSairTimer repeat the quit and the close at its next tick if the event loop is still
  // running then.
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
  // Sampled before the minimized test, so sampling goes on while the window is minimized and only
  // the display is skipped.
  const TJobRunner::Progresso progresso = runner.Amostra();
  if (minimizado_.load()) return;
  const QString tempo = plat::formatElapsed(progresso.decorridoMs);
  const QString memoria = plat::formatKb(progresso.memoriaKb);
  QMetaObject::invokeMethod(
      this,
      [this, tempo, memoria, progresso] {
        lTempo->setText(tempo);
        lMemory->setText(memoria);
        MostraProgresso(progresso);
      },
      Qt::QueuedConnection);
}

void TfPrin::MostraProgresso(const TJobRunner::Progresso &p) {
  lFase->setText(p.etapa);
  // With a total of 0 the range becomes 0 to 1 and the text is hidden, which avoids the busy bar.
  pbProdutos->setRange(0, std::max(p.total, 1));
  // Clamped because QProgressBar ignores a value outside its range: 12 done of 10 shows as 10.
  pbProdutos->setValue(std::min(p.feitos, std::max(p.total, 1)));
  pbProdutos->setTextVisible(p.total > 0);
}

void TfPrin::FormCloseQuery() { runner.FechaAntesDoFim(); }

void TfPrin::closeEvent(QCloseEvent *event) {
  if (abandonado_) {  // the job's thread is left in its login; nothing is recorded
    event->accept();
    return;
  }
  if (rodando_.load()) {
    // A close while the job runs stops it; the window closes once its row is written.
    runner.Interrompe();
    event->ignore();
    return;
  }
  FormCloseQuery();
  event->accept();
}

void TfPrin::changeEvent(QEvent *event) {
  // Kept in an atomic so that TempoTimer can read it without calling the widget from another
  // thread.
  if (event->type() == QEvent::WindowStateChange) minimizado_.store(isMinimized());
  QWidget::changeEvent(event);
}

// Records the error before leaving. If a job is running, closeEvent interrupts it and ignores this
// close.
void TfPrin::AppException(const QString &message) {
  runner.RegistraErro(message);
  QCoreApplication::quit();
  close();
}
