#include "runner/Shell.h"

#include <QRegularExpression>
#include <algorithm>

QString AspasShell(QString s) {
  const bool controle =
      std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
  if (!controle) {
    s.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
  }
  QString out = QStringLiteral("$'");
  for (const QChar c : s) {
    if (c == QLatin1Char('\\')) {
      out += QStringLiteral("\\\\");
    } else if (c == QLatin1Char('\'')) {
      out += QStringLiteral("\\'");
    } else if (c == QLatin1Char('\n')) {
      out += QStringLiteral("\\n");
    } else if (c == QLatin1Char('\t')) {
      out += QStringLiteral("\\t");
    } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out + QLatin1Char('\'');
}

// A path as one word of a POSIX shell: as it stands when it holds only characters the
// shell takes literally, else quoted.
QString CaminhoShell(const QString &caminho) {
  static const QRegularExpression simples(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
  return simples.match(caminho).hasMatch() ? caminho : AspasShell(caminho);
}
