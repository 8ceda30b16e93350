#include "base/SqlParams.h"

#include <QRegularExpression>

namespace plat {
namespace {

bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

// Where the part of `sql` that may hold parameters ends: for an EXECUTE BLOCK, right
// after its input parameter list (or its two words, without one), since ":NAME" in its
// body is a PSQL variable; for any other statement, the end.
qsizetype parameterPartEnd(const QString &sql) {
  static const QRegularExpression bloco(QStringLiteral("^\\s*EXECUTE\\s+BLOCK\\b\\s*"),
                                        QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = bloco.match(sql);
  if (!m.hasMatch()) return sql.size();
  qsizetype i = m.capturedEnd();
  if (i >= sql.size() || sql[i] != QLatin1Char('(')) return i;
  int depth = 0;
  for (; i < sql.size(); ++i) {
    const QChar c = sql[i];
    if (c == QLatin1Char('\'')) {
      i = sql.indexOf(QLatin1Char('\''), i + 1);  // a doubled quote reopens at once
      if (i < 0) return sql.size();
    } else if (c == QLatin1Char('(')) {
      ++depth;
    } else if (c == QLatin1Char(')') && --depth == 0) {
      return i + 1;
    }
  }
  return sql.size();
}

}  // namespace

PositionalSql toPositional(const QString &sql) {
  PositionalSql out;
  out.sql.reserve(sql.size());
  const qsizetype n = parameterPartEnd(sql);
  qsizetype i = 0;
  while (i < n) {
    const QChar c = sql[i];
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
      // A literal or quoted identifier; a doubled quote stays inside it.
      qsizetype j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      out.sql += sql.mid(i, j - i + 1);
      i = j + 1;
    } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
      const qsizetype j = sql.indexOf(QLatin1Char('\n'), i);
      const qsizetype end = j < 0 ? n : j;
      out.sql += sql.mid(i, end - i);
      i = end;
    } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
      const qsizetype j = sql.indexOf(QStringLiteral("*/"), i + 2);
      const qsizetype end = j < 0 ? n : j + 2;
      out.sql += sql.mid(i, end - i);
      i = end;
    } else if (c == QLatin1Char(':') && i + 1 < n && isNameChar(sql[i + 1]) && !sql[i + 1].isDigit()) {
      qsizetype j = i + 1;
      while (j < n && isNameChar(sql[j])) ++j;
      out.names << sql.mid(i + 1, j - i - 1);
      out.sql += QLatin1Char('?');
      i = j;
    } else {
      out.sql += c;
      ++i;
    }
  }
  out.sql += sql.mid(i);  // an EXECUTE BLOCK's body, as written
  return out;
}

}  // namespace plat
