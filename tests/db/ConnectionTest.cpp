// The data layer against the real local server.
#include "db/Connection.h"
#include "db/ServerProbe.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <ibase.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/Retransmissor.h"
#include "support/TestDatabase.h"

using testing_support::TestDatabase;

namespace {

const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);

TEST(Connection, ReadsEveryTypeTheSchemaUses) {
  TestDatabase db;
  db.exec(QStringLiteral(
      "CREATE TABLE TIPOS (S SMALLINT, I INTEGER, B BIGINT, N NUMERIC(15,4), D DECIMAL(9,2), F FLOAT, "
      "DP DOUBLE PRECISION, DT DATE, T TIME, TS TIMESTAMP, C CHAR(5), V VARCHAR(20), M BLOB SUB_TYPE TEXT)"));
  db.exec(QStringLiteral(
      "INSERT INTO TIPOS VALUES (-7, 123456, 9000000000, 12.5, -0.75, 3.3, 0.1, '2025-01-31', '13:45:09', "
      "'2024-02-29 23:59:58', 'ab', 'Ação €', 'texto longo ç')"));
  db.exec(QStringLiteral("INSERT INTO TIPOS (I) VALUES (NULL)"));
  plat::Connection conn(db.params());
  plat::Dataset ds = conn.query(
      QStringLiteral("SELECT S, I, B, N, D, F, DP, DT, T, TS, C, V, M, NULL AS NADA FROM TIPOS ORDER BY I NULLS LAST"));
  ASSERT_EQ(ds.recordCount(), 2);
  ds.first();
  const QStringList expected{QStringLiteral("-7"),
                             QStringLiteral("123456"),
                             QStringLiteral("9000000000"),
                             QStringLiteral("12,5"),
                             QStringLiteral("-0,75"),
                             QStringLiteral("3,29999995231628"),
                             QStringLiteral("0,1"),
                             QStringLiteral("31/01/2025"),
                             QStringLiteral("13:45:09"),
                             QStringLiteral("29/02/2024 23:59:58"),
                             QStringLiteral("ab"),
                             QStringLiteral("Ação €"),
                             QStringLiteral("texto longo ç"),
                             QString()};
  for (int i = 0; i < ds.fieldCount(); ++i) {
    EXPECT_EQ(ds.asText(i, ptBR), expected[i]) << ds.fieldDefs()[static_cast<std::size_t>(i)].name.toStdString();
  }
  EXPECT_EQ(ds.fieldDefs()[5].type, plat::FieldType::Single);
  EXPECT_EQ(ds.fieldDefs()[3].type, plat::FieldType::BCD);
  EXPECT_EQ(ds.fieldDefs()[3].scale, 4);
  EXPECT_EQ(ds.value(QStringLiteral("DT")).toDate(), QDate(2025, 1, 31));
  ds.next();
  for (int i = 0; i < ds.fieldCount(); ++i) EXPECT_TRUE(ds.isNull(i));
}

TEST(Connection, BindsNamedParametersByType) {
  TestDatabase db;
  plat::Connection conn(db.params());
  conn.execSQL(QStringLiteral("INSERT INTO CADUNI (CD_UNIDADE, NOMEFANTASIA) VALUES (:COD, :NOME)"),
               {{QStringLiteral("cod"), 7}, {QStringLiteral("NOME"), QStringLiteral("Posto d'Água Œ")}});
  plat::Dataset ds = conn.query(
      QStringLiteral("SELECT NOMEFANTASIA FROM CADUNI WHERE CD_UNIDADE = :COD AND NOMEFANTASIA = :NOME"),
      {{QStringLiteral("COD"), QStringLiteral("7")}, {QStringLiteral("NOME"), QStringLiteral("Posto d'Água Œ")}});
  ASSERT_EQ(ds.recordCount(), 1);
  EXPECT_EQ(ds.asText(0), QStringLiteral("Posto d'Água Œ"));
  EXPECT_THROW(conn.query(QStringLiteral("SELECT 1 FROM CADUNI WHERE CD_UNIDADE = :FALTA")), plat::DbError);
}

TEST(Connection, ExplicitTransactionCommitsOrRollsBack) {
  TestDatabase db;
  plat::Connection conn(db.params());
  conn.startTransaction();
  conn.execSQL(QStringLiteral("INSERT INTO CADLAB (CD_LAB, NOME) VALUES (1, 'desfeito')"));
  conn.rollback();
  EXPECT_FALSE(conn.inTransaction());
  conn.startTransaction();
  EXPECT_THROW(conn.startTransaction(), plat::DbError);
  conn.execSQL(QStringLiteral("INSERT INTO CADLAB (CD_LAB, NOME) VALUES (2, 'feito')"));
  conn.commit();
  EXPECT_THROW(conn.commit(), plat::DbError);  // nothing left to commit
  {
    plat::Connection c2(db.params());
    c2.startTransaction();
    c2.execSQL(QStringLiteral("INSERT INTO CADLAB (CD_LAB, NOME) VALUES (3, 'abandonado')"));
  }  // the destructor rolls back
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT LIST(CD_LAB) FROM CADLAB")).toString(), QStringLiteral("2"));
}

TEST(Connection, ErrorsCarryTheDatabaseMessageAndCodes) {
  TestDatabase db;
  plat::Connection conn(db.params());
  try {
    conn.execSQL(QStringLiteral("INSERT INTO TABELA_QUE_NAO_EXISTE VALUES (1)"));
    FAIL();
  } catch (const plat::DbError &e) {
    EXPECT_NE(std::string(e.what()).find("TABELA_QUE_NAO_EXISTE"), std::string::npos) << e.what();
    EXPECT_EQ(e.sqlState(), "42S02");
    EXPECT_NE(e.code(), 0);
  }
  plat::ConnectionParams wrong = db.params();
  wrong.set(QStringLiteral("Password"), QStringLiteral("errada"));
  plat::Connection bad(wrong);
  try {
    bad.open();
    FAIL();
  } catch (const plat::DbError &e) {
    EXPECT_EQ(std::string(e.what()).find("errada"), std::string::npos);  // no secret in messages
  }
}

TEST(Connection, ReconnectsAfterTheAttachmentIsKilled) {
  TestDatabase db;
  plat::Connection conn(db.params());
  conn.setAutoReconnect(true);
  const QVariant id = conn.query(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")).value(0);
  plat::Connection killer(db.params());
  killer.execSQL(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ") + id.toString());
  const QVariant again = conn.query(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")).value(0);
  EXPECT_NE(again.toLongLong(), id.toLongLong());

  plat::Connection plain(db.params());
  const QVariant id2 = plain.query(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")).value(0);
  killer.execSQL(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ") + id2.toString());
  EXPECT_THROW(plain.query(QStringLiteral("SELECT 1 FROM RDB$DATABASE")), plat::DbError);
}

// The client library shuts down every attachment when the process gets a signal; the
// worker refuses that shutdown (its own signal handling stops the job and writes its
// row), and accepts every other.
TEST(Connection, SignalShutdownOfTheClientIsRefusedAndOthersAreNot) {
  plat::keepAttachmentsOnSignals();
  {
    TestDatabase db;
    plat::Connection conn(db.params());
    conn.open();
    EXPECT_NE(fb_shutdown(0, fb_shutrsn_signal), 0);  // refused
    EXPECT_EQ(conn.query(QStringLiteral("SELECT 1 FROM RDB$DATABASE")).value(0).toInt(), 1);
  }
  // Any other reason goes on (last: it ends the client library of this process).
  EXPECT_EQ(fb_shutdown(0, fb_shutrsn_app_stopped), 0);
}

}  // namespace

namespace {

// Whether attachment `id` has a statement running on the server, waited for a minute.
bool emExecucao(TestDatabase &db, const QVariant &id) {
  for (int i = 0; i < 3000; ++i) {
    if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = %1 AND MON$STATE = 1")
                      .arg(id.toString()))
            .toInt() > 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A login the server answers once and then leaves waiting is cut at the connect
// timeout, and the server is then held silent: the next login to it is refused at once,
// while a login to another server (the same one, not through the relay) still goes in.
TEST(Connection, ALoginTheServerStallsIsCutAtTheConnectTimeout) {
  TestDatabase db;
  testing_support::Retransmissor rede;
  ASSERT_NE(rede.porta(), 0);
  rede.CalaAposResposta();
  plat::ConnectionParams params = db.params();
  params.set(QStringLiteral("Port"), QString::number(rede.porta()));
  params.setBounds({std::chrono::seconds(2), params.bounds().lock, params.bounds().read});
  auto entra = [&params] {
    return std::async(std::launch::async, [params]() -> std::string {
      try {
        plat::Connection conn(params);
        conn.open();
        return "entrou";
      } catch (const plat::DbError &e) {
        return (e.kind() == plat::ErrorKind::Connection ? "Connection: " : "outro: ") + std::string(e.what());
      }
    });
  };
  std::future<std::string> primeiro = entra();
  const bool terminou = primeiro.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!terminou) rede.Corta(0);  // unblocks a hung login so that the test can end
  ASSERT_TRUE(terminou) << "the login waited for the stalled server";
  EXPECT_EQ(primeiro.get(), "Connection: o servidor não respondeu em 2 s ao conectar em " +
                                rede.conexao(db.path()).toStdString() + " (URE_DB_CONNECT_TIMEOUT)");
  std::future<std::string> segundo = entra();
  ASSERT_EQ(segundo.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::string recusa = segundo.get();
  EXPECT_NE(recusa.find("nenhuma nova tentativa neste processo"), std::string::npos) << recusa;
  plat::Connection direta(db.params());
  EXPECT_NO_THROW(direta.open());
}

// The server shuts an attachment down while a statement runs on it (an operator deletes
// it from MON$ATTACHMENTS), answers that statement with the shutdown, and then never
// answers again: a relay lets that one answer through and then nothing. The rollback
// that follows the error must not wait for good for the server: the error cuts the
// attachment's client side first, so the rollback and the detach fail at once. (No
// read bound is set here: only that cut keeps the thread from hanging.)
TEST(Connection, AnAttachmentShutDownMidStatementDoesNotHangItsRollback) {
  TestDatabase db;
  db.exec(QStringLiteral("CREATE SEQUENCE G_LIBERA"));
  db.exec(QStringLiteral("CREATE TABLE T (N INTEGER)"));
  testing_support::Retransmissor rede;
  ASSERT_NE(rede.porta(), 0);
  plat::ConnectionParams params = db.params();
  params.set(QStringLiteral("Port"), QString::number(rede.porta()));
  auto conn = std::make_unique<plat::Connection>(params);
  const QVariant id = conn->query(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")).value(0);

  std::promise<std::string> fim;
  std::thread trabalho([&] {
    try {
      plat::TransactionScope t(*conn);
      conn->execSQL(QStringLiteral("INSERT INTO T VALUES (1)"));  // writes pending
      conn->execSQL(QStringLiteral("EXECUTE BLOCK AS BEGIN WHILE (GEN_ID(G_LIBERA, 0) = 0) DO BEGIN END END"));  // held
      fim.set_value("terminou sem erro");
    } catch (const plat::DbError &e) {
      fim.set_value(e.what());  // the scope's rollback has run by now
    }
  });
  // The block is on the server: then its attachment is shut down, and the relay lets
  // the answer through and goes silent.
  if (!emExecucao(db, id)) {
    db.scalar(QStringLiteral("SELECT GEN_ID(G_LIBERA, 1) FROM RDB$DATABASE"));
    trabalho.join();
    FAIL() << "the block never ran: " << fim.get_future().get();
  }
  rede.CalaAposResposta();
  db.exec(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ") + id.toString());
  std::future<std::string> resultado = fim.get_future();
  const bool terminou = resultado.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!terminou) rede.Corta(0);  // unblocks a hung thread so that the test can end
  trabalho.join();
  ASSERT_TRUE(terminou) << "the rollback waited for the silent server";
  EXPECT_NE(resultado.get().find("shutdown"), std::string::npos);
  conn.reset();  // the detach does not wait either
}

// The probe a stop asks: a server that answers says so; one that is silent does not,
// and once the stop holds it silent (a statement on it cut) the probe's login ends at
// once, though no connect timeout bounds it (the stop waits for the probe).
TEST(ServerProbe, SaysALiveServerAnswersAndEndsOnceItsServerIsHeldSilent) {
  TestDatabase db;
  {
    plat::ServerProbe viva(plat::askServer(db.params()));
    bool respondeu = false;
    for (int i = 0; i < 3000 && !respondeu; ++i) {
      respondeu = viva.answered();
      if (!respondeu) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(respondeu);
  }
  db.exec(QStringLiteral("CREATE SEQUENCE G_LIBERA"));
  testing_support::Retransmissor rede;
  ASSERT_NE(rede.porta(), 0);
  plat::ConnectionParams params = db.params();
  params.set(QStringLiteral("Port"), QString::number(rede.porta()));
  params.setBounds({std::chrono::seconds(0), params.bounds().lock, std::chrono::seconds(0)});
  plat::Connection conn(params);
  const QVariant id = conn.query(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")).value(0);
  std::future<std::string> trabalho = std::async(std::launch::async, [&]() -> std::string {
    try {
      conn.execSQL(QStringLiteral("EXECUTE BLOCK AS BEGIN WHILE (GEN_ID(G_LIBERA, 0) = 0) DO BEGIN END END"));
      return "terminou sem erro";
    } catch (const plat::DbError &e) {
      return e.what();
    }
  });
  const bool noServidor = emExecucao(db, id);
  rede.Cala();
  auto sonda = std::make_unique<plat::ServerProbe>(plat::askServer(params));
  EXPECT_TRUE(noServidor);
  // The probe's login is under way (the relay holds its connection) when the stop cuts.
  for (int i = 0; i < 3000 && rede.Retidas() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rede.Retidas(), 1);
  EXPECT_TRUE(conn.abort(std::chrono::steady_clock::now(), std::chrono::milliseconds(0), false));
  std::future<void> fim = std::async(std::launch::async, [&] { sonda.reset(); });
  const bool terminou = fim.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!terminou) rede.Corta(0);  // unblocks a hung login so that the test can end
  fim.wait();
  EXPECT_TRUE(terminou) << "the probe's login waited for the silent server";
  const QString servidor = params.value(QStringLiteral("Server")) + QLatin1Char('/') + QString::number(rede.porta());
  EXPECT_EQ(QString::fromStdString(trabalho.get()),
            QStringLiteral("o servidor %1 não respondeu ao pedido de parada; a conexão foi cortada").arg(servidor));
  db.scalar(QStringLiteral("SELECT GEN_ID(G_LIBERA, 1) FROM RDB$DATABASE"));  // the block, on the server
}

}  // namespace

namespace {

// A statement of a NO WAIT transaction waits for no row: the server's silence during it
// is bounded by the read bound alone, not by the read bound plus the lock timeout.
// A long read that keeps answering is not a silent server: each row heard restarts the
// bound, so a fetch that goes on for several times URE_READ_TIMEOUT, its rows arriving
// well within it each time, reads every row. The server sends rows in batches (at least
// ten a packet): the rows are released one every 20 ms, so a batch of wide rows comes
// within a fraction of the bound, and the whole read lasts four bounds.
TEST(Connection, AReadThatKeepsSendingRowsOutlastsTheReadBound) {
  TestDatabase db;
  db.exec(QStringLiteral("CREATE SEQUENCE G_LINHAS"));
  plat::ConnectionParams params = db.params();
  params.setBounds({std::chrono::seconds(5), std::chrono::seconds(0), std::chrono::seconds(1)});
  plat::Connection conn(params);
  constexpr int kLinhas = 200;
  std::atomic<int> lidas{0};
  std::future<std::string> leitura = std::async(std::launch::async, [&]() -> std::string {
    try {
      conn.forEach(QStringLiteral("EXECUTE BLOCK RETURNS (N INTEGER, A VARCHAR(32000) CHARACTER SET OCTETS, "
                                  "B VARCHAR(32000) CHARACTER SET OCTETS) AS BEGIN N = 0; "
                                  "WHILE (N < %1) DO BEGIN "
                                  "WHILE (GEN_ID(G_LINHAS, 0) <= N) DO BEGIN END "
                                  "N = N + 1; A = LPAD('', 32000, 'a'); B = A; SUSPEND; END END")
                       .arg(kLinhas),
                   {}, [&](const plat::Row &) { lidas.fetch_add(1); });
      return {};
    } catch (const plat::DbError &e) {
      return e.what();
    }
  });
  for (int i = 0; i < kLinhas && leitura.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i) {
    db.scalar(QStringLiteral("SELECT GEN_ID(G_LINHAS, 1) FROM RDB$DATABASE"));
  }
  db.scalar(QStringLiteral("SELECT GEN_ID(G_LINHAS, 1000) FROM RDB$DATABASE"));  // whatever is left, at once
  ASSERT_EQ(leitura.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(leitura.get(), std::string());
  EXPECT_EQ(lidas.load(), kLinhas);
}

TEST(Connection, ANoWaitStatementIsBoundByTheReadTimeoutAlone) {
  TestDatabase db;
  db.exec(QStringLiteral("CREATE SEQUENCE G_LIBERA"));
  testing_support::Retransmissor rede;
  ASSERT_NE(rede.porta(), 0);
  plat::ConnectionParams params = db.params();
  params.set(QStringLiteral("Port"), QString::number(rede.porta()));
  params.setBounds({std::chrono::seconds(5), std::chrono::seconds(60), std::chrono::seconds(1)});
  plat::Connection conn(params);
  const QVariant id = conn.query(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")).value(0);
  conn.startTransaction(plat::TransactionMode::ReadWriteNoWait);
  std::future<std::string> trabalho = std::async(std::launch::async, [&]() -> std::string {
    try {
      conn.execSQL(QStringLiteral("EXECUTE BLOCK AS BEGIN WHILE (GEN_ID(G_LIBERA, 0) = 0) DO BEGIN END END"));
      return "terminou sem erro";
    } catch (const plat::DbError &e) {
      return e.what();
    }
  });
  ASSERT_TRUE(emExecucao(db, id));
  rede.Cala();
  // Past the read bound and the probe's, well before the lock timeout's 60 s more.
  const bool cortada = trabalho.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  db.scalar(QStringLiteral("SELECT GEN_ID(G_LIBERA, 1) FROM RDB$DATABASE"));  // the block, on the server
  ASSERT_TRUE(cortada) << "the NO WAIT statement was given the lock timeout too";
  const QString erro = QString::fromStdString(trabalho.get());
  EXPECT_TRUE(erro.contains(QStringLiteral("por 1 s durante uma instrução (URE_READ_TIMEOUT)"))) << erro.toStdString();
}

}  // namespace
