/*
 * Brings one unit's stored daily rows in line with the view that computes them, from a start date
 * on. InicioDiario gives that date, ComparaDiario fills a TDiario with the counts and the keys to
 * delete without writing to the tables, and AplicaDiario carries that result out. Both take the
 * view's side from Origem, so the values compared are the values written. The comparison has to
 * come first and share its snapshot with the apply, which skips statements by its counts and
 * deletes by its key list.
 */
#include "stock/Diario.h"

#include <QHash>
#include <algorithm>

#include "db/Connection.h"
#include "db/PreparedStatement.h"

namespace {

// The order is shared: index i here goes with c.diario[i] and with the i-th value column of each
// query read by position below.
const char *const kColunas[] = {"QTD_ENTRADAS", "VLR_ENTRADAS", "QTD_SAIDAS", "VLR_SAIDAS"};

// The SQL type a view value is cast to so that it reads as the column would store it.
QString TipoSql(const TColuna &c) {
  // A column of scale 2 gives NUMERIC(18,2); one without a scale is taken as floating point.
  return c.escala ? QStringLiteral("NUMERIC(18,%1)").arg(*c.escala) : QStringLiteral("DOUBLE PRECISION");
}

// The view's values cast to the columns' types.
QString Origem(const TColunas &c) {
  QString sql = QStringLiteral("SELECT CD_UNIDADE, CADPRO, DATA");
  for (int i = 0; i < 4; ++i) {
    sql += QStringLiteral(", CAST(%1 AS %2) AS %1").arg(QLatin1String(kColunas[i]), TipoSql(c.diario[i]));
  }
  return sql + QStringLiteral(" FROM VDIARIO_ESTOQUE WHERE CD_UNIDADE = :U AND DATA >= :D");
}

}  // namespace

// The window starts 30 days before the earlier of the last stored day and 2000-01-01: a last day
// in 2010 gives 1999-12-02, one of 1999-06-30 gives 1999-05-31.
QDate InicioDiario(plat::Connection &conn, int unidade) {
  const plat::Dataset mem =
      conn.query(QStringLiteral("SELECT MAX(DATA) AS DATA FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = :U"),
                 {{QStringLiteral("U"), unidade}});
  if (mem.isEmpty()) return QDate(2000, 1, 1);
  const QVariant v = mem.value(0);
  // MAX over no rows still returns one row, holding null, so a unit without daily rows comes
  // through here and starts at 1899-11-30.
  const QDate ultima = v.isNull() ? QDate(1899, 12, 30) : v.toDate();
  return ultima >= QDate(2000, 1, 1) ? QDate(2000, 1, 1).addDays(-30) : ultima.addDays(-30);
}

// Counts inserted, changed and equal rows and lists the stored keys the view lacks. With a null
// `pendentes`, or one that wants no detail, only the counts and that list are produced.
TDiario ComparaDiario(plat::Connection &conn, int unidade, const TColunas &c, QDate inicio,
                      TRegistroMudancas::Pendentes *pendentes) {
  TDiario d;
  d.inicio = inicio;
  const plat::SqlParamValues p{{QStringLiteral("U"), unidade}, {QStringLiteral("D"), inicio}};
  const bool detalha = pendentes && pendentes->Detalha();
  // Used twice: zero allows the shortcut below, and later the count tells whether some stored row
  // was left unmatched by the view.
  const long guardadas = conn.query(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = :U AND "
                                                   "DATA >= :D"),
                                    p)
                             .value(0)
                             .toLongLong();
  // With nothing stored, each view row is an insertion, so the comparison is skipped unless its
  // values must be reported. The inserted count stays unset here; AplicaDiario fills it in.
  if (guardadas == 0 && !detalha) {
    d.soInsercoes = true;
    return d;
  }
  // The view's keys, to find the stored rows it no longer gives: a product's index and
  // the day, 8 bytes a row.
  QHash<QString, std::uint32_t> indice;
  std::vector<std::uint64_t> chaves;
  // Product index in the high 32 bits, Julian day in the low ones: the third distinct product on
  // 2000-01-01 gives (2 << 32) | 2451545. With `novo` false an unknown product yields no key,
  // which already means that the view has no row for it.
  auto chave = [&](const QString &cadpro, const QDate &data, bool novo) -> std::optional<std::uint64_t> {
    auto it = indice.constFind(cadpro);
    if (it == indice.constEnd()) {
      if (!novo) return std::nullopt;
      it = indice.insert(cadpro, static_cast<std::uint32_t>(indice.size()));
    }
    return (static_cast<std::uint64_t>(it.value()) << 32) | static_cast<std::uint32_t>(data.toJulianDay());
  };
  auto mudanca = [&](const QString &cadpro, const QDate &data) {
    TMudanca m;
    m.tabela = QStringLiteral("ESTOQUE_DIARIO");
    m.unidade = unidade;
    m.produto = cadpro;
    m.data = data;
    return m;
  };
  // The view's rows compared with the stored ones on the server, which sends only those
  // that differ or are missing, and how many rows the view gave (on the first row it
  // sends, always sent). Each row sent is compared again here, value by value, with the
  // comparison the products use.
  QString difere;
  // IS DISTINCT FROM counts two nulls as equal and a null against a value as different; a plain <>
  // would give null there and miss the change.
  for (int i = 0; i < 4; ++i) {
    difere += QStringLiteral(" OR D.%1 IS DISTINCT FROM V.%1").arg(QLatin1String(kColunas[i]));
  }
  long total = 0;
  std::vector<TMudanca> linha;
  // The window functions run over the whole join before the outer WHERE filters it, so TOTAL
  // counts the equal rows too. An empty view sends no row at all, and `total` stays 0.
  conn.forEach(QStringLiteral("SELECT * FROM (SELECT V.CADPRO, V.DATA, V.QTD_ENTRADAS, V.VLR_ENTRADAS, V.QTD_SAIDAS, "
                              "V.VLR_SAIDAS, D.CADPRO AS GRAVADO, D.QTD_ENTRADAS AS G1, D.VLR_ENTRADAS AS G2, "
                              "D.QTD_SAIDAS AS G3, D.VLR_SAIDAS AS G4, COUNT(*) OVER () AS TOTAL, ROW_NUMBER() OVER () "
                              "AS N, IIF(D.CADPRO IS NULL") +
                   difere + QStringLiteral(", 1, 0) AS MUDA FROM (") + Origem(c) +
                   QStringLiteral(") V LEFT JOIN ESTOQUE_DIARIO D ON D.CD_UNIDADE = V.CD_UNIDADE AND D.CADPRO = "
                                  "V.CADPRO AND D.DATA = V.DATA) X WHERE X.MUDA = 1 OR X.N = 1"),
               p, [&](const plat::Row &r) {
                 total = r[11].toLongLong();
                 // An equal row arrives only as number 1, to carry the total.
                 if (r[13].toInt() == 0) return;
                 const QString cadpro = r[0].toString();
                 const QDate data = r[1].toDate();
                 // GRAVADO is the stored row's product code, null only where the LEFT JOIN found
                 // no match.
                 const bool criada = r[6].isNull();
                 if (criada) {
                   ++d.inseridas;
                   if (!detalha) return;
                 }
                 linha.clear();
                 TMudanca base;
                 if (detalha) base = mudanca(cadpro, data);
                 // A missing row counts as a change whatever its values, even when all four are
                 // zero or null.
                 bool muda = criada;
                 for (int i = 0; i < 4; ++i) {
                   muda |= MudancaNumerica(detalha ? &linha : nullptr, base, kColunas[i],
                                           TValor::DoBanco(r[7 + i], c.diario[i]),
                                           TValor::DoBanco(r[2 + i], c.diario[i]), criada);
                 }
                 // A row the server found different can still prove equal once both sides are read
                 // with the column's type; it then counts as equal.
                 if (!criada) ++(muda ? d.alteradas : d.iguais);
                 // `linha` is filled only when detail is wanted, which requires a non-null
                 // `pendentes`, so the pointer is not followed otherwise.
                 for (const TMudanca &m : linha) pendentes->Registra(m);
               });
  // Replaces the partial count, since most equal rows were never sent: 1000 view rows with 20
  // inserted and 5 changed leave 975 equal. Equal plus changed is then the number of stored rows
  // matched, 980 here.
  d.iguais = total - d.inseridas - d.alteradas;
  // Every stored row was met by the view's rows: none to delete, no need to read them.
  if (guardadas == d.iguais + d.alteradas) return d;
  // Some stored row is not in the view: its keys, to find them.
  conn.forEach(QStringLiteral("SELECT CADPRO, DATA FROM VDIARIO_ESTOQUE WHERE CD_UNIDADE = :U AND DATA >= :D"), p,
               [&](const plat::Row &r) { chaves.push_back(*chave(r[0].toString(), r[1].toDate(), true)); });
  // binary_search below needs the keys in order.
  std::sort(chaves.begin(), chaves.end());
  conn.forEach(QStringLiteral("SELECT CADPRO, DATA, QTD_ENTRADAS, VLR_ENTRADAS, QTD_SAIDAS, VLR_SAIDAS "
                              "FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = :U AND DATA >= :D"),
               p, [&](const plat::Row &r) {
                 const QString cadpro = r[0].toString();
                 const QDate data = r[1].toDate();
                 const auto k = chave(cadpro, data, false);
                 if (k && std::binary_search(chaves.begin(), chaves.end(), *k)) return;
                 d.excluir.emplace_back(cadpro, data);
                 if (!detalha) return;
                 const TMudanca base = mudanca(cadpro, data);
                 for (int i = 0; i < 4; ++i) {
                   const TValor antes = TValor::DoBanco(r[2 + i], c.diario[i]);
                   TMudanca m = base;
                   m.coluna = QLatin1String(kColunas[i]);
                   m.antes = antes.Texto();
                   // The whole stored value goes away, so a deleted 12.5 is reported as a change
                   // of -12.5.
                   m.diferenca = -antes.Aproximado();
                   pendentes->Registra(m);
                 }
               });
  return d;
}

// Must run with the TDiario of the same unit and start date, since the view is read again here. It
// also completes the inserted count when the comparison took its shortcut.
void AplicaDiario(plat::Connection &conn, int unidade, const TColunas &c, TDiario &d) {
  const plat::SqlParamValues p{{QStringLiteral("U"), unidade}, {QStringLiteral("D"), d.inicio}};
  if (d.soInsercoes) {
    conn.execSQL(QStringLiteral("INSERT INTO ESTOQUE_DIARIO (CD_UNIDADE, CADPRO, DATA, QTD_ENTRADAS, VLR_ENTRADAS, "
                                "QTD_SAIDAS, VLR_SAIDAS) ") +
                     Origem(c),
                 p);
    // The window was empty before the INSERT, so the rows now in it are the ones inserted.
    d.inseridas =
        conn.query(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = :U AND DATA >= :D"), p)
            .value(0)
            .toLongLong();
    return;
  }
  if (d.inseridas + d.alteradas > 0) {
    // Only the rows that differ, as the comparison found them: the same snapshot, the
    // same casts.
    QString difere, atribui, colunas, valores;
    for (int i = 0; i < 4; ++i) {
      const QString n = QLatin1String(kColunas[i]);
      difere += (i ? QStringLiteral(" OR ") : QString()) + QStringLiteral("D.%1 IS DISTINCT FROM V.%1").arg(n);
      atribui += (i ? QStringLiteral(", ") : QString()) + QStringLiteral("%1 = V.%1").arg(n);
      colunas += QStringLiteral(", ") + n;
      valores += QStringLiteral(", V.") + n;
    }
    // A matched row with four equal values meets neither branch and is not written.
    conn.execSQL(QStringLiteral("MERGE INTO ESTOQUE_DIARIO D USING (") + Origem(c) +
                     QStringLiteral(") V ON D.CD_UNIDADE = V.CD_UNIDADE AND D.CADPRO = V.CADPRO AND D.DATA = V.DATA "
                                    "WHEN MATCHED AND (") +
                     difere + QStringLiteral(") THEN UPDATE SET ") + atribui +
                     QStringLiteral(" WHEN NOT MATCHED THEN INSERT (CD_UNIDADE, CADPRO, DATA") + colunas +
                     QStringLiteral(") VALUES (V.CD_UNIDADE, V.CADPRO, V.DATA") + valores + QStringLiteral(")"),
                 p);
  }
  if (d.excluir.empty()) return;
  plat::PreparedStatement apaga(
      conn, QStringLiteral("DELETE FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = ? AND CADPRO = ? AND DATA = ?"));
  // The unit is bound once and kept for all executions; only product and day change.
  apaga.setDecimal(0, unidade, 0);
  for (const auto &[cadpro, data] : d.excluir) {
    apaga.setText(1, cadpro);
    apaga.setDate(2, data);
    apaga.execute();
  }
}
