// The job monitor against the real local server.
#include "runner/AtualizaMonitor.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "support/TestDatabase.h"

using testing_support::SchemaOptions;
using testing_support::TestDatabase;

namespace {

const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);

// Reads one indicator's row back over a connection of its own, which is gone by the time the
// caller looks at the dataset. A TIME cast to text has a fraction, as in "08:00:00.0000", so the
// first 8 characters are taken; a VARCHAR(8) column passes through the same expression unchanged.
// The indicator is bound as a parameter, so an apostrophe in it needs no escaping.
plat::Dataset row(TestDatabase &db, const QString &indicador) {
  plat::Connection c(db.params());
  return c.query(
      QStringLiteral(
          "SELECT INDICADOR, SUBSTRING(CAST(INICIOU AS VARCHAR(13)) FROM 1 FOR 8) AS INICIOU, "
          "SUBSTRING(CAST(TERMINOU AS VARCHAR(13)) FROM 1 FOR 8) AS TERMINOU, SUBSTRING(CAST(TEMPO AS VARCHAR(13)) FROM 1 FOR 8) AS TEMPO, "
          "MEMORIA, MENSAGEM, LOGIN FROM MON_INDICADORES WHERE INDICADOR = :I"),
      {{QStringLiteral("I"), indicador}});
}

class Monitor : public ::testing::TestWithParam<const char *> {};

// The same cycle into a table whose time columns are TIME and one where they are VARCHAR.
TEST_P(Monitor, InsertsThenUpdatesTheIndicatorRow) {
  TestDatabase db(SchemaOptions{QStringLiteral("NUMERIC(15,4)"), QString::fromLatin1(GetParam()), {}});
  // 3723 seconds are 1 h 2 min 3 s, the elapsed time that the TEMPO check below expects. QTime
  // wraps at midnight, so shortly after midnight this start falls late in the evening.
  const QTime hI = QTime::currentTime().addSecs(-3723);
  AtualizaMonitor(db.params(), hI, 0.0, QStringLiteral("TESTE"), QStringLiteral("ana"), QStringLiteral("INICIOU"),
                  ptBR);
  plat::Dataset r = row(db, QStringLiteral("TESTE"));
  ASSERT_EQ(r.recordCount(), 1);
  EXPECT_EQ(r.asText(QStringLiteral("INICIOU")), hI.toString(QStringLiteral("hh:mm:ss")));
  EXPECT_TRUE(r.isNull(r.fieldIndex(QStringLiteral("TERMINOU"))));
  EXPECT_TRUE(r.isNull(r.fieldIndex(QStringLiteral("TEMPO"))));
  EXPECT_EQ(r.asText(QStringLiteral("MEMORIA")), QStringLiteral(" Kb"));  // a zero peak
  EXPECT_EQ(r.asText(QStringLiteral("MENSAGEM")), QStringLiteral("INICIOU"));

  AtualizaMonitor(db.params(), hI, 12345.67, QStringLiteral("TESTE"), QStringLiteral("ana"), QStringLiteral("TERMINOU"),
                  ptBR);
  r = row(db, QStringLiteral("TESTE"));
  ASSERT_EQ(r.recordCount(), 1);
  EXPECT_EQ(r.asText(QStringLiteral("INICIOU")), hI.toString(QStringLiteral("hh:mm:ss")));
  // The last digit of the seconds is left open: the elapsed time starts at 01:02:03, and the two
  // monitor calls may take some seconds before it would reach 01:02:10.
  EXPECT_TRUE(r.asText(QStringLiteral("TEMPO")).startsWith(QStringLiteral("01:02:0")));
  EXPECT_FALSE(r.isNull(r.fieldIndex(QStringLiteral("TERMINOU"))));
  // 12345.67 is written with one decimal, rounded to 12345,7, and with the Brazilian point between
  // thousands.
  EXPECT_EQ(r.asText(QStringLiteral("MEMORIA")), QStringLiteral("12.345,7 Kb"));
  EXPECT_EQ(r.asText(QStringLiteral("MENSAGEM")), QStringLiteral("TERMINOU"));
  EXPECT_EQ(r.asText(QStringLiteral("LOGIN")), QStringLiteral("ana"));

  // A second run of the same indicator: the same row, TERMINOU and TEMPO null again.
  AtualizaMonitor(db.params(), hI, 1.0, QStringLiteral("TESTE"), QStringLiteral("rui"), QStringLiteral("INICIOU"),
                  ptBR);
  r = row(db, QStringLiteral("TESTE"));
  ASSERT_EQ(r.recordCount(), 1);
  EXPECT_TRUE(r.isNull(r.fieldIndex(QStringLiteral("TERMINOU"))));
  EXPECT_TRUE(r.isNull(r.fieldIndex(QStringLiteral("TEMPO"))));
  EXPECT_EQ(r.asText(QStringLiteral("LOGIN")), QStringLiteral("rui"));
  // The whole table is counted, so a second row under the same indicator, which a lookup by name
  // could miss, would show here.
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 1);
}

// "hh:mm:ss" fills VARCHAR(8) exactly; a fraction of a second in the stored text would not fit.
INSTANTIATE_TEST_SUITE_P(TimeColumns, Monitor, ::testing::Values("TIME", "VARCHAR(8)"));

// Three calls must leave two rows: the third finds the D'AVILA row again and changes it alone,
// while the row of the empty indicator keeps its own message. That row is found by INDICADOR = :I,
// which is never true for an SQL NULL, so a null QString has to be stored and bound as empty text.
TEST(MonitorEdges, ApostropheAndEmptyIndicatorsSelectOnlyTheirOwnRow) {
  TestDatabase db;
  const QTime hI = QTime::currentTime();
  AtualizaMonitor(db.params(), hI, 0, QStringLiteral("D'AVILA"), QStringLiteral("a"), QStringLiteral("INICIOU"));
  AtualizaMonitor(db.params(), hI, 0, QString(), QStringLiteral("b"), QStringLiteral("ERRO: x"));
  AtualizaMonitor(db.params(), hI, 0, QStringLiteral("D'AVILA"), QStringLiteral("a"), QStringLiteral("TERMINOU"));
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 2);
  EXPECT_EQ(row(db, QStringLiteral("D'AVILA")).asText(QStringLiteral("MENSAGEM")), QStringLiteral("TERMINOU"));
  EXPECT_EQ(row(db, QString()).asText(QStringLiteral("MENSAGEM")), QStringLiteral("ERRO: x"));
}

// The constraint is added only after the first call has written a permitted row, so the second
// call fails in the server on its update. LOGIN is checked as well as MENSAGEM: it must still be
// "a", which shows that no part of the refused update stayed.
TEST(MonitorEdges, ARefusedChangeIsRolledBackWithoutAWord) {
  TestDatabase db;
  const QTime hI = QTime::currentTime();
  AtualizaMonitor(db.params(), hI, 0, QStringLiteral("X"), QStringLiteral("a"), QStringLiteral("INICIOU"));
  db.exec(QStringLiteral("ALTER TABLE MON_INDICADORES ADD CONSTRAINT CK_MSG CHECK (MENSAGEM <> 'PROIBIDA')"));
  // Starts as true so that the false expected below can come only from the call's return value.
  bool gravada = true;
  EXPECT_NO_THROW(gravada = AtualizaMonitor(db.params(), hI, 0, QStringLiteral("X"), QStringLiteral("b"),
                                            QStringLiteral("PROIBIDA")));
  EXPECT_FALSE(gravada);
  EXPECT_EQ(row(db, QStringLiteral("X")).asText(QStringLiteral("MENSAGEM")), QStringLiteral("INICIOU"));
  EXPECT_EQ(row(db, QStringLiteral("X")).asText(QStringLiteral("LOGIN")), QStringLiteral("a"));
}

// Failing to connect throws, unlike a change the server refuses, which is reported by a false
// return. Callers have to handle both.
TEST(MonitorEdges, AnUnreachableDatabaseIsAnError) {
  TestDatabase db;
  plat::ConnectionParams p = db.params();
  p.set(QStringLiteral("DataBase"), db.path() + QStringLiteral(".nao-existe"));
  EXPECT_THROW(
      AtualizaMonitor(p, QTime::currentTime(), 0, QStringLiteral("X"), QStringLiteral("a"), QStringLiteral("INICIOU")),
      plat::DbError);
}

// 1234567.25 is exact in binary, so its one-decimal form is a true tie, and .3 is expected. The
// locale changes the separators of MEMORIA but not the time, which stays hh:mm:ss.
TEST(MonitorEdges, FormatsUnderAnotherLocale) {
  TestDatabase db(SchemaOptions{QStringLiteral("NUMERIC(15,4)"), QStringLiteral("VARCHAR(8)"), {}});
  const QLocale enUS(QLocale::English, QLocale::UnitedStates);
  AtualizaMonitor(db.params(), QTime(8, 0, 0), 1234567.25, QStringLiteral("Y"), QStringLiteral("a"),
                  QStringLiteral("INICIOU"), enUS);
  plat::Dataset r = row(db, QStringLiteral("Y"));
  EXPECT_EQ(r.asText(QStringLiteral("MEMORIA")), QStringLiteral("1,234,567.3 Kb"));
  EXPECT_EQ(r.asText(QStringLiteral("INICIOU")), QStringLiteral("08:00:00"));
}

}  // namespace
