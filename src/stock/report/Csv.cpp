#include "stock/report/Csv.h"

#include <QStringList>
#include <cmath>

namespace {

// A field as a spreadsheet must read it: a text that starts with "=", "+", "-", "@", a
// tab or a carriage return would be run as a formula, so it gets a leading apostrophe
// (numbers, whose minus sign is theirs, are left as they are); then a field holding
// ";", a quote or a line break is quoted, its quotes doubled.
QString Campo(const QString &valor, bool numero = false) {
  QString t = valor;
  if (!numero && !t.isEmpty()) {
    const QChar c = t.front();
    if (c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
        c == QLatin1Char('\t') || c == QLatin1Char('\r')) {
      t.prepend(QLatin1Char('\''));
    }
  }
  if (!t.contains(QLatin1Char(';')) && !t.contains(QLatin1Char('"')) && !t.contains(QLatin1Char('\n')) &&
      !t.contains(QLatin1Char('\r'))) {
    return t;
  }
  t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + t + QLatin1Char('"');
}

}  // namespace

QString CabecalhoCsv() {
  return QStringLiteral("tabela;unidade;produto;lote;data;coluna;gravado;recalculado;transacao");
}

QString LinhaCsv(const TMudanca &m) {
  const bool numero = !std::isnan(m.diferenca);
  return QStringList{Campo(m.tabela),
                     QString::number(m.unidade),
                     Campo(m.produto),
                     Campo(m.lote),
                     m.data.isValid() ? m.data.toString(QStringLiteral("yyyy-MM-dd")) : QString(),
                     Campo(m.coluna),
                     Campo(m.antes, numero),
                     Campo(m.depois, numero)}
      .join(QLatin1Char(';'));
}
