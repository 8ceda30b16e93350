// The runner window's layout, on an offscreen grab.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QSet>
#include <QTimer>

#include "data/uDM.h"
#include "base/Settings.h"
#include "base/ThreadTimer.h"
#include "runner/Application.h"
#include "runner/ControladorJob.h"
#include "runner/JsonToDataset.h"
#include "runner/uPrin.h"
#include "support/Estoque.h"
#include "support/TestDatabase.h"

namespace {

UreApplication &app() {
  static int argc = 1;
  static char name[] = "window_test";
  static char *argv[] = {name, nullptr};
  static UreApplication *instance = new UreApplication(argc, argv);
  return *instance;
}

// An object whose event handler fails.
class Failing : public QObject {
 public:
  bool event(QEvent *e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("falha no tratador");
    return QObject::event(e);
  }
};

QLabel *labelWithText(QWidget &w, const QString &text) {
  for (QLabel *l : w.findChildren<QLabel *>()) {
    if (l->text() == text) return l;
  }
  return nullptr;
}

TEST(RunnerWindow, LayoutTextsAndGeometry) {
  app();
  Tdms dm(plat::Settings::load());
  TControladorJob c(dm);
  TfPrin w(c);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Ziriruzuvir Urederer"));
  EXPECT_EQ(w.size(), QSize(434, 151));
  EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowSystemMenuHint);
  // Creation: the panel hidden, the start and the tick armed, the date and time filled.
  EXPECT_TRUE(w.pInfo->isHidden());
  EXPECT_TRUE(c.tmr->isActive());
  EXPECT_TRUE(c.Tempo->enabled());
  EXPECT_EQ(c.tmr->interval(), 1000);
  EXPECT_EQ(w.edData->text().size(), 10);
  EXPECT_EQ(w.edHora->text().size(), 8);
  EXPECT_EQ(dm.mM.load(), 0.0);

  struct Expected {
    const char *text;
    QRect geometry;  // x -1 means "any x"
    bool bold;
  };
  w.pInfo->show();
  const Expected rows[] = {
      {"Solicitação de Dados", QRect(0, 0, 434, 35), true},
      {"Tempo de processamento..:", QRect(0, 81, 144, 47), false},
      {" hh:mm:ss", QRect(144, 81, 73, 47), true},
      {"Memória em uso..:  ", QRect(217, 81, 97, 47), false},
      {" Kb", QRect(314, 81, 120, 47), true},
  };
  for (const Expected &e : rows) {
    QLabel *l = labelWithText(w, QString::fromUtf8(e.text));
    ASSERT_NE(l, nullptr) << e.text;
    EXPECT_EQ(l->geometry(), e.geometry) << e.text;
    EXPECT_EQ(l->font().bold(), e.bold) << e.text;
    EXPECT_TRUE(l->alignment() & Qt::AlignVCenter) << e.text;
  }
  EXPECT_EQ(labelWithText(w, QStringLiteral("Solicitação de Dados"))->font().pixelSize(), 16);
  EXPECT_TRUE(labelWithText(w, QStringLiteral("Memória em uso..:  "))->alignment() & Qt::AlignRight);
  EXPECT_EQ(labelWithText(w, QStringLiteral("Tempo de processamento..:"))->font().pixelSize(), 11);
  for (const char *t : {"Indicador..:", "Usuário..:", " Data..:", " Hora..:"}) {
    ASSERT_NE(labelWithText(w, QString::fromUtf8(t)), nullptr) << t;
  }

  // Rows: indicator at 35, user at 58, both 23 high; the fields fill to the right edge.
  EXPECT_EQ(w.edRel->geometry().top(), 35);
  EXPECT_EQ(w.edRel->geometry().right(), 433);
  EXPECT_EQ(w.edUser->geometry().top(), 58);
  EXPECT_EQ(w.edUser->width(), 144);
  EXPECT_EQ(w.edData->width(), 84);
  EXPECT_EQ(w.edHora->geometry().right(), 433);
  EXPECT_LT(w.edUser->geometry().right(), w.edData->geometry().left());
  // The stage row below the original ones: the stage, then the products done.
  ASSERT_NE(labelWithText(w, QStringLiteral("Etapa..:")), nullptr);
  EXPECT_EQ(w.lFase->geometry().top(), 128);
  EXPECT_EQ(w.lFase->height(), 23);
  EXPECT_TRUE(w.lFase->font().bold());
  EXPECT_GT(w.pbProdutos->geometry().left(), w.lFase->geometry().left());
  EXPECT_LE(w.pbProdutos->geometry().right(), 433);
  EXPECT_GE(w.pbProdutos->geometry().top(), 128);
  EXPECT_LE(w.pbProdutos->geometry().bottom(), 150);
  for (QLineEdit *e : {w.edRel, w.edUser, w.edData, w.edHora}) {
    EXPECT_TRUE(e->isReadOnly());
    EXPECT_EQ(e->height(), 23);
  }

  const QImage image = w.grab().toImage();
  EXPECT_EQ(image.size(), QSize(434, 151));
  // Something is drawn: the grab is not one flat colour.
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 2);
}

// The progress tick: the peak is tracked whatever the window state; the labels change
// only while the window is not minimised, through the UI thread.
TEST(RunnerWindow, TickTracksThePeakAndRefreshesLabelsOnlyWhenShown) {
  app();
  Tdms dm(plat::Settings::load());
  TControladorJob c(dm);
  TfPrin w(c);
  c.tmr->stop();                                 // no job flow here
  std::vector<char> block(96 * 1024 * 1024, 1);  // lifts the working set above the baseline
  w.showMinimized();
  QElapsedTimer t;
  t.start();
  // Waits for the condition; the cap only matters when the tick is broken.
  while (dm.mM.load() <= 0.0 && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  QCoreApplication::processEvents();  // whatever the tick handed over has arrived
  EXPECT_GT(dm.mM.load(), 0.0);
  EXPECT_EQ(w.lTempo->text(), QStringLiteral(" hh:mm:ss"));
  EXPECT_EQ(w.lMemory->text(), QStringLiteral(" Kb"));

  w.showNormal();
  t.restart();
  while (w.lMemory->text() == QStringLiteral(" Kb") && t.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_TRUE(w.lMemory->text().endsWith(QStringLiteral(" Kb")));
  EXPECT_NE(w.lMemory->text(), QStringLiteral(" Kb"));
  EXPECT_EQ(w.lTempo->text().size(), 8);
  EXPECT_EQ(block.back(), 1);
}

// An error that leaves a UI event handler reaches AppException, which records it; the
// close that follows does not replace the error row.
TEST(RunnerWindow, ErrorsOfEventHandlersAreRecordedAndKept) {
  UreApplication &a = app();
  testing_support::TestDatabase db;
  Tdms dm(plat::Settings::load());
  TControladorJob c(dm, &a);
  TfPrin w(c);
  c.tmr->stop();
  c.runner.Entrada.login = QStringLiteral("ana");
  c.runner.Entrada.conexao = db.params();
  c.runner.Entrada.marcador = QStringLiteral("TESTE");
  Failing failing;
  QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  const QString msg =
      db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'TESTE'")).toString();
  EXPECT_EQ(msg, QStringLiteral("ERRO: falha no tratador"));
  w.close();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'TESTE'")).toString(),
            msg);
  a.setExceptionHandler(nullptr);
}

// A close before the job completed, with no error, records the interruption.
TEST(RunnerWindow, CloseBeforeCompletionRecordsTheInterruption) {
  app();
  testing_support::TestDatabase db;
  Tdms dm(plat::Settings::load());
  TControladorJob c(dm);
  TfPrin w(c);
  c.tmr->stop();
  c.runner.Entrada.login = QStringLiteral("ana");
  c.runner.Entrada.conexao = db.params();
  c.runner.Entrada.marcador = QStringLiteral("TESTE");
  w.close();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'TESTE'")).toString(),
            QStringLiteral("O processo foi interrompido no servidor"));
}

// The controller alone, as main drives it: a request in, the outcome out through its
// signals, on an event loop.
struct Saida {
  int status = -1;
  QString acao, usuario;
};

Saida espera(TControladorJob &c) {
  Saida s;
  QEventLoop loop;
  QObject::connect(&c, &TControladorJob::Identificado, &loop, [&s](const QString &a, const QString &u) {
    s.acao = a;
    s.usuario = u;
  });
  QObject::connect(&c, &TControladorJob::Encerrado, &loop, [&](int status) {
    s.status = status;
    loop.quit();
  });
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);  // a controller that never ends fails here
  loop.exec();
  return s;
}

// A repair reaches the run as a typed request: the unit is recalculated, its row says
// TERMINOU under the account given, and the window was told who asked.
TEST(JobController, RunsARepairRequestToItsEnd) {
  app();
  testing_support::TestDatabase db;
  testing_support::estoque::loadGenerated(db, 20, 400);
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 3 WHERE CD_UNIDADE = 1 AND CADPRO = '0000002'"));
  const QString antes = testing_support::estoque::stockRows(db, 1);
  Tdms dm(plat::Settings::load());
  TControladorJob c(dm);
  c.Comeca(TReparo{db.connString(), 1, QStringLiteral("zeca")});
  const Saida s = espera(c);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(c.StatusDeSaida(), 0);
  EXPECT_EQ(s.acao, QStringLiteral("ESTOQUE"));
  EXPECT_EQ(s.usuario, QStringLiteral("zeca"));
  EXPECT_NE(testing_support::estoque::stockRows(db, 1), antes);
  plat::Dataset linha =
      db.query(QStringLiteral("SELECT MENSAGEM, LOGIN FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'"));
  EXPECT_EQ(linha.asText(0), QStringLiteral("TERMINOU"));
  EXPECT_EQ(linha.asText(1), QStringLiteral("zeca"));
}

// A stop asked before the run starts ends it there: status 1, nothing written.
TEST(JobController, AStopBeforeTheStartEndsItWithoutARow) {
  app();
  testing_support::TestDatabase db;
  Tdms dm(plat::Settings::load());
  TControladorJob c(dm);
  c.Comeca(TReparo{db.connString(), 1, QStringLiteral("zeca")});
  c.Interrompe();
  EXPECT_EQ(espera(c).status, 1);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 0);
}

// No job in the request: the run ends at its start, status 0.
TEST(JobController, ARequestWithoutAJobEndsAtOnce) {
  app();
  Tdms dm(plat::Settings::load());
  TControladorJob c(dm);
  c.Comeca(QStringLiteral(" design "));
  EXPECT_EQ(espera(c).status, 0);
}

}  // namespace
