/*
 * Turns the figures of one check into two texts: the output of a monitoring plugin and the
 * contents of a metrics file. LinhaPlugin asks Estado for the state and puts it in front of a
 * short text, the performance data and a long text. TextoMetricas writes the metrics; for a check
 * that did not complete it has FigurasDe take the figures over from the previous file. Those files
 * are read back as well as written, so the series names and the order of the labels must stay in
 * step with the patterns in FigurasDe and UltimaConcluida.
 */
#include "runner/PluginEMetricas.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Indexed by the numeric value of EstadoPlugin, so the order here must follow that enum.
const char *const kNomes[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// A label value of the text format: backslash, quote and line break escaped.
QString Rotulo(QString v) {
  // The backslash goes first: done later, it would double the backslashes that the other two
  // replacements add. So a"b becomes a\"b.
  v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  v.replace(QLatin1Char('"'), QStringLiteral("\\\""));
  v.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  return v;
}

}  // namespace

// The order of the tests decides. Figures of an unfinished check are not looked at, and the
// critical limit is tried before the warning one. Both limits are exclusive: with aviso 0 and
// critico 10, 10 differing products give Warning and 11 give Critical.
EstadoPlugin Estado(const TFigurasConferencia &f, const TLimites &l) {
  if (!f.concluida) return EstadoPlugin::Unknown;
  if (l.critico && f.produtosDiferentes > *l.critico) return EstadoPlugin::Critical;
  if (f.produtosDiferentes > l.aviso) return EstadoPlugin::Warning;
  // Reached only when the products are within aviso. Without this test, differences in daily rows
  // or batches alone would end as Ok.
  if (f.produtosDiferentes == 0 && f.difere()) return EstadoPlugin::Warning;
  return EstadoPlugin::Ok;
}

QString LinhaPlugin(const TFigurasConferencia &f, const TLimites &l) {
  const EstadoPlugin e = Estado(f, l);
  QString curto;
  QString longo;
  if (!f.concluida) {
    curto = QStringLiteral("a conferência não pôde ser concluída");
    longo = curto + QStringLiteral(": ") + f.motivo;
  } else if (!f.difere()) {
    curto = QStringLiteral("nada difere em %1 unidade(s), %2 produtos").arg(f.unidades).arg(f.produtos);
    longo = curto;
  } else {
    // difere() can be true with no product counted, and then the short text names the other rows
    // instead of saying 0 products.
    curto = f.produtosDiferentes > 0
                ? QStringLiteral("%1 de %2 produtos diferem").arg(f.produtosDiferentes).arg(f.produtos)
                : QStringLiteral("linhas diárias ou lotes provisórios diferem");
    longo = QStringLiteral("%1 de %2 produtos diferem em %3 unidade(s); linhas diárias: %4, lotes provisórios: %5")
                .arg(f.produtosDiferentes)
                .arg(f.produtos)
                .arg(f.unidades)
                .arg(f.diarios)
                .arg(f.itens);
  }
  // The cause in f.motivo is free text: a line break in it would end the first line early. This
  // runs before the texts are joined to the data, so the real separator stays.
  for (QString *texto : {&curto, &longo}) {
    texto->replace(QLatin1Char('|'), QLatin1Char('/'));  // "|" opens the performance data
    texto->replace(QLatin1Char('\n'), QLatin1Char(' '));
    texto->replace(QLatin1Char('\r'), QLatin1Char(' '));
  }
  // A text of 75 characters keeps 59 and gains the ellipsis, 60 in all. The long text is not cut.
  if (curto.size() > kMaxTextoCurto) curto = curto.left(kMaxTextoCurto - 1) + QChar(0x2026);
  // Without a critical limit the field stays empty but keeps its semicolons, as in
  // "produtos_diferentes=3;0;;0": value, warning, critical, minimum.
  const QString critico = l.critico ? QString::number(*l.critico) : QString();
  const QString dados = QStringLiteral(
                            "unidades=%1 produtos=%2 produtos_diferentes=%3;%4;%5;0 estoque=%6 lote_unidade=%7 "
                            "estoque_diario=%8 itens=%9 segundos=%10s")
                            .arg(f.unidades)
                            .arg(f.produtos)
                            .arg(f.produtosDiferentes)
                            .arg(l.aviso)
                            .arg(critico)
                            .arg(f.estoque)
                            .arg(f.lotes)
                            .arg(f.diarios)
                            .arg(f.itens)
                            .arg(QString::number(f.segundos, 'f', 1));
  // One arg call with all four texts replaces them in a single pass, so a "%1" inside the cause is
  // printed as it is.
  return QStringLiteral("URederer %1 - %2 | %3\n%4")
      .arg(QString::fromLatin1(kNomes[static_cast<int>(e)]), curto, dados, longo);
}

namespace {

// The lines of `texto` that say the last completed check's figures: every series but the
// two that say whether and when a check completed, with their HELP and TYPE lines, each
// under `alvo`'s labels (the file is this check's; its database or units may have been
// written differently since).
QString FigurasDe(const QString &texto, const QString &alvo) {
  // The values may hold escaped quotes, so the pattern steps over a backslash together with the
  // character after it and stops only at the real closing quote.
  static const QRegularExpression rotulos(
      QStringLiteral("^(\\w+)\\{banco=\"(?:[^\"\\\\]|\\\\.)*\",unidades=\"(?:[^\"\\\\]|\\\\.)*\""));
  QString figuras;
  for (const QString &linha : texto.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // A substring test, so it drops the HELP and TYPE lines of these two series too. TextoMetricas
    // has already written both afresh, and they must not appear twice.
    if (linha.contains(QStringLiteral("urederer_check_success")) ||
        linha.contains(QStringLiteral("urederer_check_last_success_timestamp_seconds")))
      continue;
    QString l = linha;
    if (!l.startsWith(QLatin1Char('#'))) {
      const QRegularExpressionMatch m = rotulos.match(l);
      if (!m.hasMatch()) continue;  // not a series this program writes
      // Only the name and the first two labels are replaced. What follows the match, such as
      // ,tabela="ITENS"} 4, is kept with its value.
      l = m.captured(1) + QLatin1Char('{') + alvo + l.mid(m.capturedLength());
    }
    figuras += l + QLatin1Char('\n');
  }
  return figuras;
}

}  // namespace

// Success and time are written for every check. The figures follow either from this check or, when
// it did not complete, from the previous text.
QString TextoMetricas(const TFigurasConferencia &f, std::int64_t ultimaConcluida, const QString &anterior) {
  // Labelled by the database and the units asked for: the files of two checks of one
  // database (every unit, and one of them; or one unit each) sit side by side in the
  // collector's folder, and a series two files share is dropped by the collector.
  const QString alvo = QStringLiteral("banco=\"%1\",unidades=\"%2\"").arg(Rotulo(f.banco), Rotulo(f.selecao));
  // alvo stays without braces because the per-table series below adds a label of its own to it.
  const QString banco = QLatin1Char('{') + alvo + QLatin1Char('}');
  QString t;
  auto metrica = [&](const char *nome, const char *ajuda, const QString &rotulos, const QString &valor) {
    t += QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n").arg(QString::fromLatin1(nome), QString::fromUtf8(ajuda));
    t += QString::fromLatin1(nome) + rotulos + QLatin1Char(' ') + valor + QLatin1Char('\n');
  };
  metrica("urederer_check_success", "1 if the last check completed, 0 if it could not.", banco,
          QString::number(f.concluida ? 1 : 0));
  metrica("urederer_check_last_success_timestamp_seconds", "Unix time of the last check that completed.", banco,
          QString::number(ultimaConcluida));
  // A time of 0 means no check has completed yet, so there are no earlier figures to keep.
  if (!f.concluida) return t + (ultimaConcluida > 0 ? FigurasDe(anterior, alvo) : QString());
  metrica("urederer_check_units", "Units checked by the last check.", banco, QString::number(f.unidades));
  metrica("urederer_check_products", "Products checked by the last check.", banco, QString::number(f.produtos));
  metrica("urederer_check_products_differing", "Products whose stock or batch rows differ from their rebuild.", banco,
          QString::number(f.produtosDiferentes));
  // The four samples form one metric, whose HELP and TYPE may appear only once, so metrica, which
  // writes them at each call, is not used here.
  t += QStringLiteral(
      "# HELP urederer_check_rows_differing Rows that differ from their rebuild, per table.\n"
      "# TYPE urederer_check_rows_differing gauge\n");
  const std::pair<const char *, long> tabelas[] = {
      {"ESTOQUE", f.estoque}, {"LOTE_UNIDADE", f.lotes}, {"ESTOQUE_DIARIO", f.diarios}, {"ITENS", f.itens}};
  for (const auto &[tabela, linhas] : tabelas) {
    t += QStringLiteral("urederer_check_rows_differing{%1,tabela=\"%2\"} %3\n")
             .arg(alvo, QString::fromLatin1(tabela))
             .arg(linhas);
  }
  metrica("urederer_check_duration_seconds", "How long the last check took.", banco,
          QString::number(f.segundos, 'f', 3));
  return t;
}

// Multiline mode lets the anchors match at each line, so the HELP and TYPE lines, which start with
// "#", are passed over. The label group is optional: a series without labels is read too. A file
// that says 0 gives 0, not nullopt.
std::optional<std::int64_t> UltimaConcluida(const QString &texto) {
  static const QRegularExpression linha(
      QStringLiteral("^urederer_check_last_success_timestamp_seconds(?:\\{.*\\})? (\\d+)$"),
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = linha.match(texto);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toLongLong();
}
