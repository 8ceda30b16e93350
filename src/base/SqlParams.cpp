#include "base/SqlParams.h"

namespace plat {
namespace {

bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

}  // namespace

PositionalSql toPositional(const QString &sql) {
  PositionalSql out;
  out.sql.reserve(sql.size());
  const qsizetype n = sql.size();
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
  return out;
}

SqlParamValues::SqlParamValues(std::initializer_list<std::pair<QString, QVariant>> values) {
  for (const auto &v : values) set(v.first, v.second);
}

void SqlParamValues::set(const QString &name, const QVariant &value) {
  for (auto &v : values_) {
    if (v.first.compare(name, Qt::CaseInsensitive) == 0) {
      v.second = value;
      return;
    }
  }
  values_.emplace_back(name, value);
}

QVariant SqlParamValues::value(const QString &name, bool *found) const {
  for (const auto &v : values_) {
    if (v.first.compare(name, Qt::CaseInsensitive) == 0) {
      if (found) *found = true;
      return v.second;
    }
  }
  if (found) *found = false;
  return {};
}

}  // namespace plat
