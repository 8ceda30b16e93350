/*
 * Checks the database module: how a connection string becomes driver parameters, how direct
 * statements treat transactions and errors, and how named values are collected as text. The first
 * test calls the connect handler by hand, so it needs no server. The second works on a test
 * database and reads the table back at the end.
 */
#include "data/uDM.h"

#include <gtest/gtest.h>

#include "cipher/ECripto.h"
#include "base/Settings.h"
#include "support/TestDatabase.h"

using testing_support::TestDatabase;

namespace {

TEST(DatabaseModule, BeforeConnectBuildsTheParametersFromTheConnectionString) {
  Tdms dm(plat::Settings::load());
  EXPECT_EQ(dm.ConORB.params().value(QStringLiteral("Port")), QStringLiteral("3050"));
  // SGDB stays empty until the handler runs, while the port already has a default.
  EXPECT_EQ(dm.SGDB, QString());
  dm.strConn = QStringLiteral("SRV/30500:C:\\B.FDB");  // the port as written
  dm.ConORBBeforeConnect(dm.ConORB);
  const plat::ConnectionParams &p = dm.ConORB.params();
  EXPECT_EQ(p.value(QStringLiteral("Server")), QStringLiteral("SRV"));
  EXPECT_EQ(p.value(QStringLiteral("Port")), QStringLiteral("30500"));
  EXPECT_EQ(p.value(QStringLiteral("database")), QStringLiteral("C:\\B.FDB"));
  EXPECT_EQ(p.value(QStringLiteral("CharacterSet")), QStringLiteral("WIN1252"));
  EXPECT_EQ(p.value(QStringLiteral("SQLDialect")), QStringLiteral("3"));
  EXPECT_EQ(dm.SGDB, QStringLiteral("FB"));
  // "DataBase" replaced the default "Database" in place: one entry, not two.
  int databases = 0;
  // Keys are compared without regard to case, so a second entry under another spelling would be
  // counted.
  for (const auto &item : p.items())
    databases += item.first.compare(QStringLiteral("database"), Qt::CaseInsensitive) == 0;
  EXPECT_EQ(databases, 1);
}

TEST(DatabaseModule, OpensTheJobDatabaseAndRunsDirectStatements) {
  TestDatabase db;
  Tdms dm(plat::Settings::load());
  dm.strConn = db.connString();
  dm.ConORB.open();
  dm.ExecDireto(QStringLiteral("INSERT INTO CADLAB (CD_LAB, NOME) VALUES (1, 'um')"));
  dm.ExecDireto(QStringLiteral("INSERT INTO CADLAB (CD_LAB, NOME) VALUES (1, 'repetido')"));  // refused, swallowed
  // The refused insert must not leave its transaction open.
  EXPECT_FALSE(dm.ConORB.inTransaction());
  dm.ConORB.startTransaction();  // ExecDireto also commits a transaction opened before it
  dm.ConORB.execSQL(QStringLiteral("INSERT INTO CADLAB (CD_LAB, NOME) VALUES (2, 'dois')"));
  dm.ExecDireto(QStringLiteral("INSERT INTO CADLAB (CD_LAB, NOME) VALUES (3, 'tres')"));
  EXPECT_FALSE(dm.ConORB.inTransaction());
  // "um" alone for key 1 shows that the repeated row was refused, and "dois" shows that the row
  // inserted before ExecDireto was committed.
  EXPECT_EQ(
      db.scalar(QStringLiteral("SELECT LIST(NOME, ',') FROM (SELECT NOME FROM CADLAB ORDER BY CD_LAB)")).toString(),
      QStringLiteral("um,dois,tres"));
}

TEST(DatabaseModule, MontaParametrosSkipsBlankValues) {
  Tdms dm(plat::Settings::load());
  dm.MontaParametros(QStringLiteral("A"), QStringLiteral("  "));
  dm.MontaParametros(QStringLiteral("B"), QStringLiteral(" x "));
  // Blanks decide only whether a value is skipped; a kept value is not trimmed, hence the two
  // spaces after "=".
  EXPECT_EQ(dm.Parametros, QStringList{QStringLiteral("B =  x ")});
}

}  // namespace
