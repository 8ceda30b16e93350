// What each local server returns for expressions of the system's kind, read exactly:
// every value read equals the server's own text of it. Run against the Firebird 3.0
// server and the 4.0 one (scripts/test runs the suite against both); the 4.0 server
// returns NUMERIC(38) for sums and quotients of NUMERIC(15,x), DECFLOAT, and the time
// zone types.
#include "db/Connection.h"
#include "db/PreparedStatement.h"
#include "db/ServerVersion.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include "support/TestDatabase.h"

using testing_support::TestDatabase;

namespace {

// A number's text in one form: positional, no trailing fractional zeros, "0" for zero,
// from "1.2500", "-0.75", "1.25E+30" or "1E-3" alike; empty for anything else.
QString canonical(QString t) {
  t = t.trimmed();
  static const QRegularExpression number(QStringLiteral("^([-+]?)(\\d*)(?:\\.(\\d*))?(?:[eE]([-+]?\\d+))?$"));
  const QRegularExpressionMatch m = number.match(t);
  if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty())) return {};
  QString digits = m.captured(2) + m.captured(3);
  int point = static_cast<int>(m.captured(2).size()) + m.captured(4).toInt();  // digits before the point
  while (digits.startsWith(QLatin1Char('0')) && point > 0) digits.remove(0, 1), --point;
  digits.remove(QRegularExpression(QStringLiteral("0+$")));
  if (digits.isEmpty()) return QStringLiteral("0");
  QString out;
  if (point <= 0) {
    out = QStringLiteral("0.") + QString(-point, QLatin1Char('0')) + digits;
  } else if (point >= digits.size()) {
    out = digits + QString(point - digits.size(), QLatin1Char('0'));
  } else {
    out = digits.left(point) + QLatin1Char('.') + digits.mid(point);
  }
  while (out.startsWith(QLatin1Char('0')) && out.size() > 1 && out[1] != QLatin1Char('.')) out.remove(0, 1);
  return m.captured(1) == QStringLiteral("-") ? QLatin1Char('-') + out : out;
}

// A value as read, in the server's text form: numbers as above, a time of day and a
// timestamp to the ten-thousandth of a second as Firebird writes them.
QString asServerText(const QVariant &v) {
  if (v.userType() == qMetaTypeId<plat::Decimal>())
    return canonical(v.value<plat::Decimal>().toText(QStringLiteral(".")));
  if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) return canonical(v.toString());
  if (v.typeId() == QMetaType::QTime) return v.toTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char('0');
  if (v.typeId() == QMetaType::QDateTime) {
    return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('0');
  }
  return QStringLiteral("(tipo %1) ").arg(QString::fromLatin1(v.typeName())) + v.toString();
}

// The server's text of a value: a number in one form; a time without the zone name a
// Firebird 4 server writes after it (the value is read in the session's zone, which is
// the zone it names).
QString serverText(const QString &t, bool number) {
  if (number) return canonical(t);
  static const QRegularExpression zone(QStringLiteral(" [^ ]*[A-Za-z/+][^ ]*$"));
  QString s = t.trimmed();
  s.remove(zone);
  return s;
}

struct TypeCase {
  const char *name;
  const char *expression;  // over MOV (Q NUMERIC(15,4), V NUMERIC(15,2), P NUMERIC(15,3))
  int sinceMajor;          // the first server version that has it
  bool number = true;
  bool needsNewClient = false;  // a Firebird 3 client cannot read it (DECFLOAT)
};

class ServerTypes : public ::testing::TestWithParam<TypeCase> {
 protected:
  static void SetUpTestSuite() {
    db_ = new TestDatabase();
    db_->exec(QStringLiteral("CREATE TABLE MOV (Q NUMERIC(15,4), V NUMERIC(15,2), P NUMERIC(15,3))"));
    for (const char *row : {"(1.5, 3.48, 0.125)", "(0.75, 1.99, 2.5)", "(12345678.1234, 98765432.10, 0.001)",
                            "(-0.0001, -0.01, -7.777)"}) {
      db_->exec(QStringLiteral("INSERT INTO MOV VALUES ") + QLatin1String(row));
    }
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static TestDatabase *db_;
};
TestDatabase *ServerTypes::db_ = nullptr;

TEST_P(ServerTypes, AValueReadEqualsTheServersOwnText) {
  const TypeCase &c = GetParam();
  plat::Connection conn(db_->params());
  conn.open();
  const int major = conn.serverVersion().major;
  if (major < c.sinceMajor) GTEST_SKIP() << "o servidor é " << conn.serverVersion().name().toStdString();
  const QString sql = QStringLiteral("SELECT %1 AS VALOR, CAST(%1 AS VARCHAR(64)) AS TEXTO FROM MOV")
                          .arg(QString::fromLatin1(c.expression));
  if (c.needsNewClient && plat::clientMajorVersion() < 4) {
    try {
      conn.query(sql);
      FAIL() << "um cliente Firebird 3 leu um tipo que não conhece";
    } catch (const plat::DbError &e) {
      EXPECT_NE(std::string(e.what()).find("DECFLOAT"), std::string::npos) << e.what();
    }
    return;
  }
  plat::Dataset ds = conn.query(sql);
  ASSERT_GT(ds.recordCount(), 0);
  for (ds.first(); !ds.eof(); ds.next()) {
    const QVariant value = ds.value(QStringLiteral("VALOR"));
    const QString text = ds.value(QStringLiteral("TEXTO")).toString();
    ASSERT_FALSE(value.isNull()) << "lido como nulo: o servidor diz " << text.toStdString();
    EXPECT_EQ(asServerText(value), serverText(text, c.number)) << "o servidor diz " << text.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, ServerTypes,
    ::testing::Values(
        TypeCase{"Column", "Q", 3}, TypeCase{"Sum", "(SELECT SUM(Q) FROM MOV)", 3},
        TypeCase{"SumOfTwoScales", "(SELECT SUM(V) + SUM(P) FROM MOV)", 3}, TypeCase{"Quotient", "V / NULLIF(Q, 0)", 3},
        TypeCase{"QuotientOfSums", "(SELECT SUM(V) / SUM(Q) FROM MOV)", 3},
        TypeCase{"AveragePrice", "(SELECT ROUND(COALESCE(SUM(V), 0) / SUM(Q), 4) FROM MOV)", 3},
        TypeCase{"Product", "Q * P", 3}, TypeCase{"CastToNumeric18", "CAST(V / NULLIF(Q, 0) AS NUMERIC(18,4))", 3},
        TypeCase{"CastToNumeric38", "CAST(Q * 1000 AS NUMERIC(38,4))", 4},
        TypeCase{"Int128Column", "CAST(-9223372036854.7758 AS NUMERIC(38,4))", 4},
        TypeCase{"Decfloat16", "CAST(Q AS DECFLOAT(16))", 4, true, true},
        TypeCase{"Decfloat16Digits", "CAST('-9876543210987.689' AS DECFLOAT(16))", 4, true, true},
        TypeCase{"Decfloat34", "CAST(Q AS DECFLOAT(34)) * 3", 4, true, true},
        TypeCase{"Decfloat34Exponent", "CAST('4.5E+6' AS DECFLOAT(34))", 4, true, true},
        TypeCase{"DecfloatTiny", "CAST('-0.000000000000000089' AS DECFLOAT(34))", 4, true, true},
        TypeCase{"CurrentTime", "CURRENT_TIME", 3, false}, TypeCase{"CurrentTimestamp", "CURRENT_TIMESTAMP", 3, false}),
    [](const ::testing::TestParamInfo<TypeCase> &i) { return std::string(i.param.name); });

// Values this program cannot hold exactly, and types it does not read, are errors that
// say which column and why: never a null, never a rounded or wrapped number.
TEST_F(ServerTypes, AValueOrTypeThatCannotBeReadExactlyIsAnErrorNamingTheColumn) {
  plat::Connection conn(db_->params());
  conn.open();
  if (conn.serverVersion().major < 4) GTEST_SKIP() << "o servidor é " << conn.serverVersion().name().toStdString();
  struct Case {
    const char *sql, *expected;  // expected: words of the error (the column's name with a client of 4)
    bool newClientOnly;
  };
  const std::vector<Case> cases{
      // A Firebird 3 client has NUMERIC(38) narrowed by the server: its overflow.
      {"SELECT CAST('123456789012345678901.5' AS NUMERIC(38,4)) AS GRANDE FROM RDB$DATABASE", "overflow", false},
      {"SELECT CAST('123456789012345678901.5' AS NUMERIC(38,4)) AS GRANDE FROM RDB$DATABASE", "GRANDE (NUMERIC(38,4))",
       true},
      {"SELECT CAST('1E+30' AS DECFLOAT(34)) AS ENORME FROM RDB$DATABASE", "ENORME (DECFLOAT(34))", true},
      {"SELECT CAST('1.5E-30' AS DECFLOAT(34)) AS MINUSCULO FROM RDB$DATABASE", "MINUSCULO (DECFLOAT(34))", true},
      {"SELECT CAST('NaN' AS DECFLOAT(16)) AS NAO_NUMERO FROM RDB$DATABASE", "NAO_NUMERO (DECFLOAT(16)) traz NaN",
       true},
      {"SELECT -CAST('Infinity' AS DECFLOAT(34)) AS INFINITO FROM RDB$DATABASE", "INFINITO (DECFLOAT(34)) traz -Inf",
       true},
  };
  for (const Case &c : cases) {
    if (c.newClientOnly != (plat::clientMajorVersion() >= 4)) continue;
    try {
      const plat::Dataset ds = conn.query(QString::fromLatin1(c.sql));
      ADD_FAILURE() << c.sql << ": lido como " << ds.value(0).toString().toStdString();
    } catch (const plat::DbError &e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.sql << ": " << e.what();
    }
  }
  // A time zone type, which the connection asks to have without its zone, read with it.
  conn.execSQL(QStringLiteral("SET BIND OF TIME ZONE TO NATIVE"));
  try {
    const plat::Dataset ds = conn.query(QStringLiteral("SELECT CURRENT_TIMESTAMP AS AGORA FROM RDB$DATABASE"));
    ADD_FAILURE() << "lido como " << ds.value(0).toString().toStdString();
  } catch (const plat::DbError &e) {
    const std::string expected =
        plat::clientMajorVersion() >= 4 ? "AGORA (TIMESTAMP WITH TIME ZONE) tem um tipo" : "Data type unknown";
    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
  }
}

// Parameters bound against the wider columns of a Firebird 4 server reach them exactly,
// through both binders.
TEST_F(ServerTypes, ParametersBoundAgainstWideColumnsArriveExactly) {
  plat::Connection conn(db_->params());
  conn.open();
  if (conn.serverVersion().major < 4) GTEST_SKIP() << "o servidor é " << conn.serverVersion().name().toStdString();
  const bool decfloat = plat::clientMajorVersion() >= 4;
  conn.execSQL(QStringLiteral("RECREATE TABLE LARGO (ID INTEGER, N NUMERIC(38,4)") +
               (decfloat ? QStringLiteral(", D DECFLOAT(34))") : QStringLiteral(")")));
  const plat::Decimal valor{-1234567890123456789, 4};  // -123456789012345.6789
  plat::SqlParamValues p;
  p.set(QStringLiteral("ID"), 1);
  p.set(QStringLiteral("N"), QVariant::fromValue(valor));
  if (decfloat) p.set(QStringLiteral("D"), QVariant::fromValue(valor));
  conn.execSQL(decfloat ? QStringLiteral("INSERT INTO LARGO VALUES (:ID, :N, :D)")
                        : QStringLiteral("INSERT INTO LARGO VALUES (:ID, :N)"),
               p);
  {
    plat::TransactionScope t(conn);
    plat::PreparedStatement s(conn, decfloat ? QStringLiteral("INSERT INTO LARGO VALUES (2, ?, ?)")
                                             : QStringLiteral("INSERT INTO LARGO VALUES (2, ?)"));
    s.setDecimal(0, valor.unscaled, valor.scale);
    if (decfloat) s.setDecimal(1, valor.unscaled, valor.scale);
    s.execute();
    t.commit();
  }
  plat::Dataset ds = conn.query(QStringLiteral("SELECT CAST(N AS VARCHAR(64)) AS N") +
                                (decfloat ? QStringLiteral(", CAST(D AS VARCHAR(64)) AS D") : QString()) +
                                QStringLiteral(" FROM LARGO ORDER BY ID"));
  ASSERT_EQ(ds.recordCount(), 2);
  for (ds.first(); !ds.eof(); ds.next()) {
    EXPECT_EQ(canonical(ds.value(QStringLiteral("N")).toString()), QStringLiteral("-123456789012345.6789"));
    if (decfloat) {
      EXPECT_EQ(canonical(ds.value(QStringLiteral("D")).toString()), QStringLiteral("-123456789012345.6789"));
    }
  }
}

// The server's version, read at login, is the one the server itself reports.
TEST(ServerVersion, TheVersionReadAtLoginIsTheServers) {
  TestDatabase db;
  plat::Connection conn(db.params());
  conn.open();
  const QString engine =
      conn.query(QStringLiteral("SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE"))
          .value(0)
          .toString();
  const plat::ServerVersion &v = conn.serverVersion();
  EXPECT_EQ(QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.release), engine) << v.text.toStdString();
  EXPECT_EQ(v.name(), QStringLiteral("Firebird ") + engine);
}

}  // namespace
