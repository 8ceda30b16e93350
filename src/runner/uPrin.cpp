/*
 * Builds a fixed-size status window from hand-placed widgets and keeps it in step with the
 * controller through signals. The constructor lays the widgets out, hides the frame that holds
 * them, fills in the date and time, and then connects. The start signal reveals the frame,
 * progress reports refresh the time, memory, stage and bar, and the end signal asks the window to
 * close. Closing goes back to the controller, which can refuse it.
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

#include "base/RegionalFormat.h"

namespace {

constexpr int kLargura = 434, kAltura = 151;  // the progress row below the original 128

// The size is in pixels because the layout's geometry is too; a point size would vary with the
// screen's DPI and could outgrow the fixed boxes.
QFont fonte(int pixels, bool bold = false) {
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

}  // namespace

TfPrin::TfPrin(TControladorJob &controlador, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), controlador_(controlador) {
  // BuildLayout must run first: FormCreate uses pInfo, edData and edHora, which point nowhere
  // until then.
  BuildLayout();
  FormCreate();
  connect(&controlador_, &TControladorJob::Iniciado, this, [this] { pInfo->show(); });
  connect(&controlador_, &TControladorJob::Identificado, this, [this](const QString &acao, const QString &usuario) {
    edRel->setText(acao);
    edUser->setText(usuario);
  });
  connect(&controlador_, &TControladorJob::Progrediu, this, &TfPrin::Mostra);
  // close() passes through closeEvent, so the controller is asked here too and the window stays
  // open if PedeFechar() returns false.
  connect(&controlador_, &TControladorJob::Encerrado, this, &QWidget::close);
}

TfPrin::~TfPrin() = default;

void TfPrin::BuildLayout() {
  setWindowTitle(QStringLiteral("Ziriruzuvir Urederer"));
  setFixedSize(kLargura, kAltura);
  setFont(fonte(11));
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    // Needs the fixed size set above, since rect() gives half the window to subtract. On a free
    // area of 1920x1040 at the origin, (959,519) less (216,75) puts the corner at (743,444).
    move(screen->availableGeometry().center() - rect().center());
  }

  // Parent of the widgets below, so that hiding or showing this one frame does the same to its
  // contents.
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
  // Measured with the same font as the non-bold labels, so that each field starts where its
  // caption ends.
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
  // The last field takes what is left of the 434 pixels, absorbing differences in caption width
  // between fonts.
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
  pbProdutos->setRange(0, 1);
  pbProdutos->setValue(0);
  pbProdutos->setFormat(QStringLiteral("%v de %m produtos"));
  pbProdutos->setFont(fonte(11));
}

void TfPrin::FormCreate() {
  pInfo->hide();
  // Date and time come from one reading, so midnight cannot fall between them. They stay at the
  // window's creation time; Mostra does not touch them.
  const QDateTime agora = QDateTime::currentDateTime();
  edData->setText(plat::formatDate(agora.date()));
  edHora->setText(plat::formatTime(agora.time()));
}

void TfPrin::Mostra(const TJobRunner::Progresso &p) {
  if (minimizado_) return;
  lTempo->setText(plat::formatElapsed(p.decorridoMs));
  lMemory->setText(plat::formatKb(p.memoriaKb));
  lFase->setText(p.etapa);
  // The maximum is at least 1 because QProgressBar shows a busy animation for the range 0 to 0.
  // The range goes before the value, which Qt ignores when it is out of range: with total 10 and
  // feitos 12 the bar gets 10; with total 0 it stays empty and its text is hidden.
  pbProdutos->setRange(0, std::max(p.total, 1));
  pbProdutos->setValue(std::min(p.feitos, std::max(p.total, 1)));
  pbProdutos->setTextVisible(p.total > 0);
}

void TfPrin::closeEvent(QCloseEvent *event) {
  if (controlador_.PedeFechar()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TfPrin::changeEvent(QEvent *event) {
  // Mostra drops reports while this flag is set and keeps none of them; after a restore, the next
  // report brings the current values.
  if (event->type() == QEvent::WindowStateChange) minimizado_ = isMinimized();
  QWidget::changeEvent(event);
}
