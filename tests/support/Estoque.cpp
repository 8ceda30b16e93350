/*
 * Builds the stock data the tests work on, runs the worker process against it, and reads back what
 * it left in the tables and in its changes file. A test loads unit 1 from a script, drifts or
 * blocks some rows, then starts the worker and waits for it. The helpers that hold a write share
 * the table MARCA and the sequence G_LIBERA, which live in the test database, so the trigger must
 * be created before the writer starts. Farmacia plays a second user, who records movements through
 * a connection of its own while other work goes on.
 */
#include "support/Estoque.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "cipher/ECripto.h"

namespace testing_support::estoque {

// The script is sent as one text with its three placeholders filled in. The unit is fixed at 1,
// which is why the fixed SQL in the other helpers names CD_UNIDADE = 1.
void loadGenerated(TestDatabase &db, int produtos, int linhas) {
  QString sql = readFile(QStringLiteral(URE_SOURCE_DIR "/scripts/movimento.sql"));
  // MultilineOption lets ^ match after each newline; without it only a comment on the script's
  // first line would go. Comments that are indented or follow a statement stay in the text.
  sql.remove(QRegularExpression(QStringLiteral("^--[^\n]*\n"), QRegularExpression::MultilineOption));
  sql.replace(QStringLiteral("@UNIDADE@"), QStringLiteral("1"))
      .replace(QStringLiteral("@PRODUTOS@"), QString::number(produtos))
      .replace(QStringLiteral("@LINHAS@"), QString::number(linhas));
  db.exec(sql);
}

// One text for both tables, so a test compares two states with a plain string equality. The casts
// to VARCHAR keep each decimal as the database prints it, with no rounding through double, and
// ORDER BY makes the text independent of the physical order of rows.
QString stockRows(TestDatabase &db, int unidade) {
  QString out;
  plat::Dataset e = db.query(QStringLiteral("SELECT CADPRO, CAST(QUAN1 AS VARCHAR(40)), CAST(QUAN2 AS VARCHAR(40)), "
                                            "CAST(VATO1 AS VARCHAR(40)), CAST(VATO4 AS VARCHAR(40)) FROM ESTOQUE "
                                            "WHERE CD_UNIDADE = %1 ORDER BY CADPRO")
                                 .arg(unidade));
  for (e.first(); !e.eof(); e.next()) {
    out += QStringLiteral("E %1 %2 %3 %4 %5\n").arg(e.asText(0), e.asText(1), e.asText(2), e.asText(3), e.asText(4));
  }
  plat::Dataset l =
      db.query(QStringLiteral("SELECT CADPRO, LOTE, CAST(QENTRADA AS VARCHAR(40)), CAST(QSAIDA AS VARCHAR(40)), "
                              "POSOLOGIA FROM LOTE_UNIDADE WHERE CD_UNIDADE = %1 ORDER BY CADPRO, LOTE")
                   .arg(unidade));
  for (l.first(); !l.eof(); l.next()) {
    out += QStringLiteral("L %1 %2 %3 %4 %5\n").arg(l.asText(0), l.asText(1), l.asText(2), l.asText(3), l.asText(4));
  }
  return out;
}

// A file that does not open records a test failure, but the caller goes on with an empty text.
QString readFile(const QString &path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return QString::fromUtf8(f.readAll());
}

// Returns once the process has started, not once it has worked; espera collects the result. A
// failed ASSERT only leaves this function, so the caller continues after it.
void startWorker(QProcess &p, TestDatabase &db, int unidade, const QProcessEnvironment &extra, const QString &conexao) {
  TEvCriptografa crip(nullptr);
  // The argument is encrypted with this key and the same literal goes to the child as
  // URE_PACKAGE_KEY: change both together.
  crip.SetKey(QStringLiteral("QWERTYUIOPA"));
  const QString json =
      QStringLiteral(
          R"([{"ACAO":"ESTOQUE","USUARIO":"Maria","LOGIN":"maria","STRINGCONEXAO":"%1","EXERCICIO":2024,"UNIDADE":%2}])")
          .arg(conexao.isEmpty() ? db.connString() : conexao)
          .arg(unidade);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("URE_PACKAGE_KEY"), QStringLiteral("QWERTYUIOPA"));
  env.insert(QStringLiteral("URE_DB_PATH"), db.path());
  env.insert(QStringLiteral("URE_LOCK_TIMEOUT"), QStringLiteral("300"));
  // Inserted last, so a caller's variable replaces one of the same name set above, such as the
  // lock timeout.
  env.insert(extra);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(URE_BIN_DIR "/urederer"), {crip.TextToCriptoHex(json)});
  ASSERT_TRUE(p.waitForStarted());
}

// Waits up to five minutes. A process that crashed gives -1, so its meaningless exit code cannot
// pass for a normal one.
Fim espera(QProcess &p) {
  EXPECT_TRUE(p.waitForFinished(300000));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError())};
}

// Holds the first write that meets `condicao`. The mark is inserted in an autonomous transaction,
// which commits at once, so other connections see it while the writer is still blocked. The loop
// can see the release because sequences live outside transactions; GEN_ID with step 0 reads
// without advancing. The fixed object names allow one call per database, and not together with
// retemInsercaoSurda, which also creates MARCA.
void retemEscrita(TestDatabase &db, const QString &tabela, const QString &evento, const QString &condicao) {
  db.exec(QStringLiteral("CREATE TABLE MARCA (N INTEGER)"));
  db.exec(QStringLiteral("CREATE SEQUENCE G_LIBERA"));
  db.exec(QStringLiteral("CREATE TRIGGER T_RETEM FOR %1 BEFORE %2 AS BEGIN "
                         "IF ((%3) AND NOT EXISTS (SELECT 1 FROM MARCA)) THEN BEGIN "
                         "IN AUTONOMOUS TRANSACTION DO INSERT INTO MARCA VALUES (1); "
                         "WHILE (GEN_ID(G_LIBERA, 0) = 0) DO BEGIN END END END")
              .arg(tabela, evento, condicao));
}

// The insert waits inside a statement sent to another data source, not in a loop, so
// liberaRetencao has no effect on it. The mark is committed before that statement starts, so
// retida can already tell that the insert got there.
void retemInsercaoSurda(TestDatabase &db, const QString &fonteSurda) {
  db.exec(QStringLiteral("CREATE TABLE MARCA (N INTEGER)"));
  db.exec(QStringLiteral("CREATE TRIGGER T_SURDA FOR ESTOQUE BEFORE INSERT AS DECLARE X INTEGER; BEGIN "
                         "IF (NOT EXISTS (SELECT 1 FROM MARCA)) THEN BEGIN "
                         "IN AUTONOMOUS TRANSACTION DO INSERT INTO MARCA VALUES (1); "
                         "EXECUTE STATEMENT 'SELECT 1 FROM RDB$DATABASE' ON EXTERNAL '%1' INTO X; "
                         "END END")
              .arg(fonteSurda));
}

bool retida(TestDatabase &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM MARCA")).toInt() == 1; }

// Takes the sequence from 0 to 1, which ends the loop of retemEscrita. It stays above 0, so later
// writes are not held either.
void liberaRetencao(TestDatabase &db) { db.scalar(QStringLiteral("SELECT GEN_ID(G_LIBERA, 1) FROM RDB$DATABASE")); }

// The trigger comes first: a worker started before it could insert its rows unheld.
bool startWorkerHeldAtFirstInsert(QProcess &p, TestDatabase &db, int unidade) {
  retemEscrita(db, QStringLiteral("ESTOQUE"), QStringLiteral("INSERT"), QStringLiteral("1 = 1"));
  startWorker(p, db, unidade);
  return waitUntil([&] { return retida(db); }, std::chrono::seconds(60));
}

// Leaves out the asking connection and the server's own attachments, so what remains are the other
// clients. Firebird freezes the MON$ tables for the length of a transaction, so a new count needs
// a new transaction.
int attachmentsOf(TestDatabase &db) {
  return db
      .scalar(QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                             "AND MON$SYSTEM_FLAG = 0"))
      .toInt();
}

// Splits the file into values and confirmations. The line "ESTOQUE;1;0000003;;;QUAN1;15;10;42"
// gives the value "ESTOQUE;1;0000003;;;QUAN1;15;10" and the transaction 42; it counts as confirmed
// only if "TRANSACAO;;;;;CONFIRMADA;;;42" is there too.
Mudancas leMudancas(QStringList linhas) {
  Mudancas m;
  // The first line is the header. The check is needed because removeFirst must not be called on an
  // empty list.
  if (!linhas.isEmpty()) linhas.removeFirst();
  std::vector<std::pair<QString, QString>> porTransacao;  // (line, its number)
  for (const QString &l : linhas) {
    const qsizetype fim = l.lastIndexOf(QLatin1Char(';'));
    const QString numero = l.mid(fim + 1);
    if (l.startsWith(QStringLiteral("TRANSACAO;;;;;CONFIRMADA;;;"))) {
      m.confirmadas.insert(numero.toLongLong());
      continue;
    }
    porTransacao.push_back({l.left(fim), numero});
  }
  // A second pass, because a confirmation comes after the values it covers. A value with no
  // transaction number is listed but never counted as unconfirmed.
  for (const auto &[valor, numero] : porTransacao) {
    m.valores << valor;
    if (!numero.isEmpty() && !m.confirmadas.count(numero.toLongLong())) m.semConfirmacao << valor;
  }
  return m;
}

// Makes one drift of each kind and returns the lines a job should list for them. The values read
// before the changes serve as the rebuilt ones, so unit 1 must already be exact when this is
// called.
QStringList aplicaDesvioConhecido(TestDatabase &db) {
  // A value as the column keeps it ("12.2500") as the CSV writes it ("12,25").
  auto limpo = [](QString t) {
    // Zeros are cut only after a decimal point; otherwise "100" would become "1". "3.0000" loses
    // its zeros, then its point, and gives "3".
    if (t.contains(QLatin1Char('.'))) {
      while (t.endsWith(QLatin1Char('0'))) t.chop(1);
      if (t.endsWith(QLatin1Char('.'))) t.chop(1);
    }
    return t.replace(QLatin1Char('.'), QLatin1Char(','));
  };
  auto texto = [&](const char *sql) { return limpo(db.scalar(QString::fromLatin1(sql)).toString()); };
  auto mais = [&](const QString &t, double d) {
    return limpo(QString::number(QString(t).replace(QLatin1Char(','), QLatin1Char('.')).toDouble() + d, 'f', 4));
  };
  const QString quan1 =
      texto("SELECT CAST(QUAN1 AS VARCHAR(30)) FROM ESTOQUE WHERE CD_UNIDADE = 1 AND CADPRO = '0000003'");
  const QString qsaida = texto(
      "SELECT CAST(QSAIDA AS VARCHAR(30)) FROM LOTE_UNIDADE WHERE CD_UNIDADE = 1 AND CADPRO = '0000007' AND LOTE = 'L1'");
  plat::Dataset d = db.query(QStringLiteral(
      "SELECT FIRST 2 CADPRO, DATA, CAST(QTD_ENTRADAS AS VARCHAR(30)), CAST(VLR_ENTRADAS AS VARCHAR(30)), "
      "CAST(QTD_SAIDAS AS VARCHAR(30)), CAST(VLR_SAIDAS AS VARCHAR(30)) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 1 "
      "ORDER BY CADPRO, DATA"));
  plat::Dataset e = db.query(
      QStringLiteral("SELECT CAST(QUAN1 AS VARCHAR(30)), CAST(QUAN2 AS VARCHAR(30)), CAST(VATO1 AS VARCHAR(30)), "
                     "CAST(VATO4 AS VARCHAR(30)) FROM ESTOQUE WHERE CD_UNIDADE = 1 AND CADPRO = '0000009'"));
  // The first daily row will be changed and the second deleted, so only the quantity that changes
  // is kept from the first, but all four values from the second.
  d.first();
  const QString p1 = d.asText(0), data1 = d.value(1).toDate().toString(QStringLiteral("yyyy-MM-dd"));
  const QString qe1 = limpo(d.asText(2));
  d.next();
  const QString p2 = d.asText(0), data2 = d.value(1).toDate().toString(QStringLiteral("yyyy-MM-dd"));
  // v2 and v9 follow the column order of their SELECTs; the expected lines below pick values by
  // that position.
  QStringList v2;
  for (int i = 2; i < 6; ++i) v2 << limpo(d.asText(i));
  QStringList v9;
  for (int i = 0; i < 4; ++i) v9 << limpo(e.asText(i));

  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO = '0000003'"));
  db.exec(QStringLiteral(
      "UPDATE LOTE_UNIDADE SET QSAIDA = 999 WHERE CD_UNIDADE = 1 AND CADPRO = '0000007' AND LOTE = 'L1'"));
  db.exec(QStringLiteral("UPDATE ESTOQUE_DIARIO SET QTD_ENTRADAS = QTD_ENTRADAS + 1 WHERE CD_UNIDADE = 1 AND "
                         "CADPRO = '%1' AND DATA = '%2'")
              .arg(p1, data1));
  db.exec(QStringLiteral("DELETE FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 1 AND CADPRO = '%1' AND DATA = '%2'")
              .arg(p2, data2));
  db.exec(QStringLiteral("INSERT INTO ESTOQUE_DIARIO VALUES (1, '0000011', '2024-12-31', 1, 2, 3, 4)"));
  db.exec(QStringLiteral("DELETE FROM ESTOQUE WHERE CD_UNIDADE = 1 AND CADPRO = '0000009'"));
  // A line without a batch and without quantities: only its batch code changes.
  db.exec(
      QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, QUAN2) "
                     "VALUES (1, 2024, 0, 100, '0000001', NULL, 0, 0)"));
  // The last two fields are the value found and the value rebuilt. An empty first one means the
  // row was missing (the deleted ones); an empty second one means the row should not exist (the
  // inserted daily row of 0000011).
  return {
      QStringLiteral("ESTOQUE;1;0000003;;;QUAN1;%1;%2").arg(mais(quan1, 5), quan1),
      QStringLiteral("LOTE_UNIDADE;1;0000007;L1;;QSAIDA;999;%1").arg(qsaida),
      QStringLiteral("ESTOQUE_DIARIO;1;%1;;%2;QTD_ENTRADAS;%3;%4").arg(p1, data1, mais(qe1, 1), qe1),
      QStringLiteral("ESTOQUE_DIARIO;1;%1;;%2;QTD_ENTRADAS;;%3").arg(p2, data2, v2[0]),
      QStringLiteral("ESTOQUE_DIARIO;1;%1;;%2;VLR_ENTRADAS;;%3").arg(p2, data2, v2[1]),
      QStringLiteral("ESTOQUE_DIARIO;1;%1;;%2;QTD_SAIDAS;;%3").arg(p2, data2, v2[2]),
      QStringLiteral("ESTOQUE_DIARIO;1;%1;;%2;VLR_SAIDAS;;%3").arg(p2, data2, v2[3]),
      QStringLiteral("ESTOQUE_DIARIO;1;0000011;;2024-12-31;QTD_ENTRADAS;1;"),
      QStringLiteral("ESTOQUE_DIARIO;1;0000011;;2024-12-31;VLR_ENTRADAS;2;"),
      QStringLiteral("ESTOQUE_DIARIO;1;0000011;;2024-12-31;QTD_SAIDAS;3;"),
      QStringLiteral("ESTOQUE_DIARIO;1;0000011;;2024-12-31;VLR_SAIDAS;4;"),
      QStringLiteral("ESTOQUE;1;0000009;;;QUAN1;;%1").arg(v9[0]),
      QStringLiteral("ESTOQUE;1;0000009;;;QUAN2;;%1").arg(v9[1]),
      QStringLiteral("ESTOQUE;1;0000009;;;VATO1;;%1").arg(v9[2]),
      QStringLiteral("ESTOQUE;1;0000009;;;VATO4;;%1").arg(v9[3]),
      QStringLiteral("ITENS;1;0000001;;;LOTE;;000000000000"),
  };
}

// Uses two requisition numbers, primeiroNumero for entries and the next for exits, so two
// instances on one database need numbers at least 2 apart.
Farmacia::Farmacia(TestDatabase &db, int produtos, int primeiroNumero, bool criaLinhas)
    : conn_(std::make_unique<plat::Connection>(db.params())),
      produtos_(produtos),
      numero_(primeiroNumero),
      criaLinhas_(criaLinhas) {
  conn_->open();
  // Its own requisitions: an entry and an exit, dated like the generated ones.
  conn_->execSQL(QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) "
                                "VALUES (1, 2024, :N, '2024-06-01', 'S', 'N')"),
                 {{QStringLiteral("N"), numero_}});
  conn_->execSQL(QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) "
                                "VALUES (1, 2024, :N, '2024-06-02', 'N', 'S')"),
                 {{QStringLiteral("N"), numero_ + 1}});
}

// Records one movement and its totals in a single transaction; true means it was committed.
// Everything derives from the counter: with 30 products, n = 3 is an exit of product 0000027
// (23757 % 30), batch L3, quantity 1.00, as item 4 of the second requisition.
bool Farmacia::Registra() {
  // Advanced once per call, outside the retry loop, so each attempt repeats the same item and a
  // failed call's number is not used again.
  const int n = item_++;
  const bool entrada = n % 2 == 0;
  const QString cadpro = QStringLiteral("%1").arg((n * 7919) % produtos_, 7, 10, QLatin1Char('0'));
  const QString lote = QStringLiteral("L%1").arg(n % 4);
  // Steps of 0.25, from 0.25 to 3.25, are exact in binary, so the sums carry no rounding error.
  const double qtd = 0.25 * (1 + n % 13);
  const plat::SqlParamValues v{{QStringLiteral("N"), numero_ + (entrada ? 0 : 1)},
                               {QStringLiteral("I"), n + 1},
                               {QStringLiteral("P"), cadpro},
                               {QStringLiteral("L"), lote},
                               {QStringLiteral("Q"), qtd}};
  for (int tentativa = 0; tentativa < 1000; ++tentativa) {
    try {
      conn_->startTransaction();
      conn_->execSQL(entrada ? QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, "
                                              "VAUN1, VATO1, QUAN2) VALUES (1, 2024, :N, :I, :P, :L, :Q, 0, 0, 0)")
                             : QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, "
                                              "VAUN1, VATO1, QUAN2) VALUES (1, 2024, :N, :I, :P, :L, 0, 0, 0, :Q)"),
                     v);
      // With criaLinhas_ a missing totals row is created, with 0 in the opposite column. Without
      // it, the plain UPDATE leaves a missing row missing.
      if (criaLinhas_) {
        const QString coluna = entrada ? QStringLiteral("QUAN1") : QStringLiteral("QUAN2");
        const QString outra = entrada ? QStringLiteral("QUAN2") : QStringLiteral("QUAN1");
        conn_->execSQL(QStringLiteral("MERGE INTO ESTOQUE E USING RDB$DATABASE ON E.CD_UNIDADE = 1 AND E.CADPRO = :P "
                                      "WHEN MATCHED THEN UPDATE SET %1 = E.%1 + :Q WHEN NOT MATCHED THEN "
                                      "INSERT (CD_UNIDADE, CADPRO, %1, %2) VALUES (1, :P, :Q, 0)")
                           .arg(coluna, outra),
                       v);
        const QString lcoluna = entrada ? QStringLiteral("QENTRADA") : QStringLiteral("QSAIDA");
        const QString loutra = entrada ? QStringLiteral("QSAIDA") : QStringLiteral("QENTRADA");
        conn_->execSQL(QStringLiteral("MERGE INTO LOTE_UNIDADE L USING RDB$DATABASE ON L.CD_UNIDADE = 1 AND "
                                      "L.CADPRO = :P AND L.LOTE = :L WHEN MATCHED THEN UPDATE SET %1 = L.%1 + :Q "
                                      "WHEN NOT MATCHED THEN INSERT (CD_UNIDADE, CADPRO, LOTE, %1, %2) "
                                      "VALUES (1, :P, :L, :Q, 0)")
                           .arg(lcoluna, loutra),
                       v);
      } else {
        conn_->execSQL(
            entrada ? QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + :Q WHERE CD_UNIDADE = 1 AND CADPRO = :P")
                    : QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + :Q WHERE CD_UNIDADE = 1 AND CADPRO = :P"),
            v);
        conn_->execSQL(entrada ? QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = QENTRADA + :Q "
                                                "WHERE CD_UNIDADE = 1 AND CADPRO = :P AND LOTE = :L")
                               : QStringLiteral("UPDATE LOTE_UNIDADE SET QSAIDA = QSAIDA + :Q "
                                                "WHERE CD_UNIDADE = 1 AND CADPRO = :P AND LOTE = :L"),
                       v);
      }
      // Read before the commit, while the transaction is still the current one, but stored only
      // after it, so transacoes_ holds committed numbers only.
      const qlonglong numero =
          conn_->query(QStringLiteral("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE")).value(0).toLongLong();
      conn_->commit();
      transacoes_.push_back(numero);
      ++registrados_;
      return true;
    } catch (const plat::DbError &e) {
      // Undoes the item along with any totals already changed, so the next attempt does not add
      // the quantity twice.
      conn_->rollback();
      // A lock timeout is worth another try. So is a duplicate key when rows are created: another
      // connection can insert the same row first, and the next MERGE can then update it. Any other
      // error ends the call.
      if (e.kind() != plat::ErrorKind::LockTimeout && !(criaLinhas_ && e.duplicateKey())) return false;
    }
  }
  // Reached only when all 1000 attempts met such a conflict.
  return false;
}

}  // namespace testing_support::estoque
