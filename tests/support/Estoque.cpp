#include "support/Estoque.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "cipher/ECripto.h"

namespace testing_support::estoque {

void loadGenerated(TestDatabase &db, int produtos, int linhas) {
  QString sql = readFile(QStringLiteral(URE_SOURCE_DIR "/scripts/movimento.sql"));
  sql.remove(QRegularExpression(QStringLiteral("^--[^\n]*\n"), QRegularExpression::MultilineOption));
  sql.replace(QStringLiteral("@UNIDADE@"), QStringLiteral("1"))
      .replace(QStringLiteral("@PRODUTOS@"), QString::number(produtos))
      .replace(QStringLiteral("@LINHAS@"), QString::number(linhas));
  db.exec(sql);
}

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

QString readFile(const QString &path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return QString::fromUtf8(f.readAll());
}

void startWorker(QProcess &p, TestDatabase &db, int unidade, const QProcessEnvironment &extra) {
  TEvCriptografa crip(nullptr);
  crip.SetKey(QStringLiteral("QWERTYUIOPA"));
  const QString json =
      QStringLiteral(
          R"([{"ACAO":"ESTOQUE","USUARIO":"Maria","LOGIN":"maria","STRINGCONEXAO":"%1","EXERCICIO":2024,"UNIDADE":%2}])")
          .arg(db.connString())
          .arg(unidade);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("URE_PACKAGE_KEY"), QStringLiteral("QWERTYUIOPA"));
  env.insert(QStringLiteral("URE_DB_PATH"), db.path());
  env.insert(QStringLiteral("URE_LOCK_TIMEOUT"), QStringLiteral("300"));
  env.insert(extra);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(URE_BIN_DIR "/urederer"), {crip.TextToCriptoHex(json)});
  ASSERT_TRUE(p.waitForStarted());
}

Farmacia::Farmacia(TestDatabase &db, int produtos, int primeiroNumero)
    : conn_(std::make_unique<plat::Connection>(db.params())), produtos_(produtos), numero_(primeiroNumero) {
  conn_->open();
  // Its own requisitions: an entry and an exit, dated like the generated ones.
  conn_->execSQL(QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) "
                                "VALUES (1, 2024, :N, '2024-06-01', 'S', 'N')"),
                 {{QStringLiteral("N"), numero_}});
  conn_->execSQL(QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) "
                                "VALUES (1, 2024, :N, '2024-06-02', 'N', 'S')"),
                 {{QStringLiteral("N"), numero_ + 1}});
}

bool Farmacia::Registra() {
  const int n = item_++;
  const bool entrada = n % 2 == 0;
  const QString cadpro = QStringLiteral("%1").arg((n * 7919) % produtos_, 7, 10, QLatin1Char('0'));
  const QString lote = QStringLiteral("L%1").arg(n % 4);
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
      conn_->execSQL(entrada
                         ? QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + :Q WHERE CD_UNIDADE = 1 AND CADPRO = :P")
                         : QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + :Q WHERE CD_UNIDADE = 1 AND CADPRO = :P"),
                     v);
      conn_->execSQL(entrada ? QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = QENTRADA + :Q "
                                              "WHERE CD_UNIDADE = 1 AND CADPRO = :P AND LOTE = :L")
                             : QStringLiteral("UPDATE LOTE_UNIDADE SET QSAIDA = QSAIDA + :Q "
                                              "WHERE CD_UNIDADE = 1 AND CADPRO = :P AND LOTE = :L"),
                     v);
      conn_->commit();
      ++registrados_;
      return true;
    } catch (const plat::DbError &e) {
      conn_->rollback();
      if (e.kind() != plat::ErrorKind::LockTimeout) return false;
    }
  }
  return false;
}

}  // namespace testing_support::estoque
