#include "stock/write/Diario.h"

#include <QHash>
#include <algorithm>
#include <optional>

#include "db/Connection.h"
#include "db/PreparedStatement.h"
#include "stock/write/Liga.h"

namespace {

const char *const kColunas[] = {"QTD_ENTRADAS", "VLR_ENTRADAS", "QTD_SAIDAS", "VLR_SAIDAS"};

// The SQL type a view value is cast to so that it reads as the column would store it.
QString TipoSql(const TColuna &c) {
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

QDate InicioDiario(plat::Connection &conn, int unidade) {
  // Any row on or after 1 January 2000 settles the start date, whatever the latest. On a
  // live unit one comes among the first of its rows by the key: a few rows read, where
  // the latest date costs a pass over all of the unit's rows (two million at the bench's
  // largest unit). Only a unit without such a row needs its latest date.
  const QDate corte(2000, 1, 1);
  if (!conn.query(QStringLiteral("SELECT FIRST 1 DATA FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = :U AND DATA >= :D"),
                  {{QStringLiteral("U"), unidade}, {QStringLiteral("D"), corte}})
           .isEmpty()) {
    return corte.addDays(-30);
  }
  // An aggregate gives one row, null when the unit has no daily row.
  const QVariant v = conn.query(QStringLiteral("SELECT MAX(DATA) AS DATA FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = :U"),
                                {{QStringLiteral("U"), unidade}})
                         .value(0);
  const QDate ultima = v.isNull() ? QDate(1899, 12, 30) : v.toDate();
  return ultima >= corte ? corte.addDays(-30) : ultima.addDays(-30);
}

namespace {

// The view's rows compared with the stored ones on the server, in one pass: it sends
// only the rows that differ or are missing, then one last row with how many it found
// equal (IGUAIS, null on every other row). Its columns: CADPRO, DATA, the view's four
// values (V0-V3, as the columns store them), the stored four (G0-G3), GRAVADO (the
// stored row's product: null for a missing row), IGUAIS.
QString SqlCompara(const TColunas &c) {
  QString difere, tipos;
  for (int i = 0; i < 4; ++i) {
    const QString n = QLatin1String(kColunas[i]);
    difere += QStringLiteral(" OR D.%1 IS DISTINCT FROM V.%1").arg(n);
    tipos += QStringLiteral(", V%1 %2").arg(i).arg(TipoSql(c.diario[i]));
  }
  for (int i = 0; i < 4; ++i) {
    tipos += QStringLiteral(", G%1 TYPE OF COLUMN ESTOQUE_DIARIO.%2").arg(i).arg(QLatin1String(kColunas[i]));
  }
  return QStringLiteral(
             "EXECUTE BLOCK (U INTEGER = :U, D DATE = :D) RETURNS (CADPRO TYPE OF COLUMN "
             "VDIARIO_ESTOQUE.CADPRO, DATA TYPE OF COLUMN VDIARIO_ESTOQUE.DATA") +
         tipos +
         QStringLiteral(
             ", GRAVADO TYPE OF COLUMN ESTOQUE_DIARIO.CADPRO, IGUAIS INTEGER) AS "
             "DECLARE MUDA SMALLINT; DECLARE N INTEGER = 0; BEGIN "
             "FOR SELECT V.CADPRO, V.DATA, V.QTD_ENTRADAS, V.VLR_ENTRADAS, V.QTD_SAIDAS, "
             "V.VLR_SAIDAS, D.QTD_ENTRADAS, D.VLR_ENTRADAS, D.QTD_SAIDAS, D.VLR_SAIDAS, D.CADPRO, "
             "IIF(D.CADPRO IS NULL") +
         difere + QStringLiteral(", 1, 0) FROM (") + Origem(c) +
         QStringLiteral(
             ") V LEFT JOIN ESTOQUE_DIARIO D ON D.CD_UNIDADE = V.CD_UNIDADE AND D.CADPRO = "
             "V.CADPRO AND D.DATA = V.DATA INTO :CADPRO, :DATA, :V0, :V1, :V2, :V3, :G0, :G1, "
             ":G2, :G3, :GRAVADO, :MUDA DO IF (MUDA = 1) THEN SUSPEND; ELSE N = N + 1; "
             "CADPRO = NULL; DATA = NULL; V0 = NULL; V1 = NULL; V2 = NULL; V3 = NULL; G0 = NULL; "
             "G1 = NULL; G2 = NULL; G3 = NULL; GRAVADO = NULL; IGUAIS = N; SUSPEND; END");
}

TMudanca MudancaDiaria(int unidade, const QString &cadpro, const QDate &data) {
  TMudanca m;
  m.tabela = QStringLiteral("ESTOQUE_DIARIO");
  m.unidade = unidade;
  m.produto = cadpro;
  m.data = data;
  return m;
}

// One comparison of a unit's daily rows: what each row the server sends says, counted
// and kept in `d`, each changed value said to `pendentes` when changes are detailed.
class TComparacao {
 public:
  TComparacao(int unidade, const TColunas &c, TRegistroMudancas::Transacao *pendentes, TDiario &d)
      : unidade_(unidade), c_(c), pendentes_(pendentes), detalha_(pendentes && pendentes->Detalha()), d_(d) {}

  bool Detalha() const { return detalha_; }

  // A row of SqlCompara: one that differs or is missing, or the last one (IGUAIS).
  void Linha(const plat::Row &r) {
    if (!r[11].isNull()) {
      iguaisNoServidor_ = r[11].toLongLong();
      return;
    }
    ++enviadas_;
    if (r[0].isNull()) ++d_.semProduto;
    const QString cadpro = r[0].toString();
    const QDate data = r[1].toDate();
    const bool criada = r[10].isNull();
    GuardaPorChave(r, cadpro, data, criada);
    if (criada) {
      ++d_.inseridas;
      if (!detalha_) return;
    }
    linha_.clear();
    TMudanca base;
    if (detalha_) base = MudancaDiaria(unidade_, cadpro, data);
    bool muda = criada;
    for (int i = 0; i < 4; ++i) {
      muda |= MudancaNumerica(detalha_ ? &linha_ : nullptr, base, kColunas[i], TValor::DoBanco(r[6 + i], c_.diario[i]),
                              TValor::DoBanco(r[2 + i], c_.diario[i]), criada);
    }
    if (!criada) ++(muda ? d_.alteradas : d_.iguais);
    for (const TMudanca &m : linha_) pendentes_->Registra(m);
  }

  // Once every row was read: the rows found equal, the server's count included.
  void Conclui() { d_.iguais = iguaisNoServidor_ + enviadas_ - d_.inseridas - d_.alteradas; }

  // A stored row the view does not give: to delete, each of its values said.
  void Excluida(const plat::Row &r) {
    const QString cadpro = r[0].toString();
    const QDate data = r[1].toDate();
    d_.excluir.emplace_back(cadpro, data);
    if (!detalha_) return;
    const TMudanca base = MudancaDiaria(unidade_, cadpro, data);
    for (int i = 0; i < 4; ++i) {
      const TValor antes = TValor::DoBanco(r[2 + i], c_.diario[i]);
      TMudanca m = base;
      m.coluna = QLatin1String(kColunas[i]);
      m.antes = antes.Texto();
      m.diferenca = -antes.Aproximado();
      pendentes_->Registra(m);
    }
  }

 private:
  // While few differ, each row to write is kept with the values read; past
  // kMaxPorChave, none is, and the view is merged whole.
  void GuardaPorChave(const plat::Row &r, const QString &cadpro, const QDate &data, bool criada) {
    if (d_.mescla) return;
    if (d_.porChave.size() >= TDiario::kMaxPorChave) {
      d_.mescla = true;
      d_.porChave = {};
      return;
    }
    TLinhaDiaria l{cadpro, data, {}, criada, r[0].isNull()};
    for (int i = 0; i < 4; ++i) l.valores[i] = TValor::DoBanco(r[2 + i], c_.diario[i]);
    d_.porChave.push_back(std::move(l));
  }

  int unidade_;
  const TColunas &c_;
  TRegistroMudancas::Transacao *pendentes_;
  bool detalha_;
  TDiario &d_;
  long enviadas_ = 0, iguaisNoServidor_ = 0;
  std::vector<TMudanca> linha_;
};

// The stored rows from `p`'s date on that the view no longer gives, handed to
// `excluida`. The view's keys are held as a product's index and the day, 8 bytes a row.
template <class Excluida>
void ProcuraExcluidas(plat::Connection &conn, const plat::SqlParamValues &p, Excluida &&excluida) {
  QHash<QString, std::uint32_t> indice;
  std::vector<std::uint64_t> chaves;
  auto chave = [&](const QString &cadpro, const QDate &data, bool novo) -> std::optional<std::uint64_t> {
    auto it = indice.constFind(cadpro);
    if (it == indice.constEnd()) {
      if (!novo) return std::nullopt;
      it = indice.insert(cadpro, static_cast<std::uint32_t>(indice.size()));
    }
    return (static_cast<std::uint64_t>(it.value()) << 32) | static_cast<std::uint32_t>(data.toJulianDay());
  };
  conn.forEach(QStringLiteral("SELECT CADPRO, DATA FROM VDIARIO_ESTOQUE WHERE CD_UNIDADE = :U AND DATA >= :D"), p,
               [&](const plat::Row &r) { chaves.push_back(*chave(r[0].toString(), r[1].toDate(), true)); });
  std::sort(chaves.begin(), chaves.end());
  conn.forEach(QStringLiteral("SELECT CADPRO, DATA, QTD_ENTRADAS, VLR_ENTRADAS, QTD_SAIDAS, VLR_SAIDAS "
                              "FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = :U AND DATA >= :D"),
               p, [&](const plat::Row &r) {
                 const auto k = chave(r[0].toString(), r[1].toDate(), false);
                 if (k && std::binary_search(chaves.begin(), chaves.end(), *k)) return;
                 excluida(r);
               });
}

}  // namespace

TDiario ComparaDiario(plat::Connection &conn, int unidade, const TColunas &c, QDate inicio,
                      TRegistroMudancas::Transacao *pendentes) {
  TDiario d;
  d.inicio = inicio;
  const plat::SqlParamValues p{{QStringLiteral("U"), unidade}, {QStringLiteral("D"), inicio}};
  TComparacao comparacao(unidade, c, pendentes, d);
  const long guardadas = conn.query(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = :U AND "
                                                   "DATA >= :D"),
                                    p)
                             .value(0)
                             .toLongLong();
  if (guardadas == 0 && !comparacao.Detalha()) {
    d.soInsercoes = true;
    return d;
  }
  // Each row sent is compared again here, value by value, with the comparison the
  // products use.
  conn.forEach(SqlCompara(c), p, [&](const plat::Row &r) { comparacao.Linha(r); });
  comparacao.Conclui();
  // Every stored row was met by the view's rows: none to delete, no need to read them.
  if (guardadas == d.iguais + d.alteradas) return d;
  ProcuraExcluidas(conn, p, [&](const plat::Row &r) { comparacao.Excluida(r); });
  return d;
}

QString LinhasSemProduto(plat::Connection &conn, int unidade, const QDate &inicio) {
  const plat::SqlParamValues p{{QStringLiteral("U"), unidade}, {QStringLiteral("D"), inicio}};
  const QString linhas = QStringLiteral(
      " FROM ITENS I JOIN REQUISICAO R ON R.CD_UNIDADE = I.CD_UNIDADE AND R.ANO = I.ANO AND R.NUMERO = I.NUMERO "
      "WHERE I.CD_UNIDADE = :U AND I.CADPRO IS NULL AND R.DATAS >= :D");
  const qlonglong n = conn.query(QStringLiteral("SELECT COUNT(*)") + linhas, p).value(0).toLongLong();
  if (n == 0) return {};
  const plat::Dataset primeira = conn.query(QStringLiteral("SELECT FIRST 1 I.ANO, I.NUMERO, I.ITEM") + linhas +
                                                QStringLiteral(" ORDER BY I.ANO, I.NUMERO, I.ITEM"),
                                            p);
  return QStringLiteral(
             "%1 linha(s) de movimento sem produto (ITENS.CADPRO nulo); a primeira: ano %2, número %3, "
             "item %4")
      .arg(n)
      .arg(primeira.value(0).toString(), primeira.value(1).toString(), primeira.value(2).toString());
}

namespace {

// The server's "validation error for column" (isc_not_valid): a NULL into a column that
// takes none.
constexpr long kErroDeValidacao = 335544347L;

// Refuses the daily rows when the view's rows without a product come from the unit's
// lines (in the comparison's snapshot they are still there); returns otherwise.
void RecusaLinhasSemProduto(plat::Connection &conn, int unidade, const QDate &inicio) {
  const QString linhas = LinhasSemProduto(conn, unidade, inicio);
  if (linhas.isEmpty()) return;
  throw plat::Error(plat::ErrorKind::BadInput,
                    QStringLiteral("as linhas diárias da unidade %1 não puderam ser gravadas: %2")
                        .arg(unidade)
                        .arg(linhas)
                        .toStdString());
}

void Aplica(plat::Connection &conn, int unidade, const TColunas &c, TDiario &d) {
  const plat::SqlParamValues p{{QStringLiteral("U"), unidade}, {QStringLiteral("D"), d.inicio}};
  if (d.soInsercoes) {
    conn.execSQL(QStringLiteral("INSERT INTO ESTOQUE_DIARIO (CD_UNIDADE, CADPRO, DATA, QTD_ENTRADAS, VLR_ENTRADAS, "
                                "QTD_SAIDAS, VLR_SAIDAS) ") +
                     Origem(c),
                 p);
    d.inseridas =
        conn.query(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = :U AND DATA >= :D"), p)
            .value(0)
            .toLongLong();
    return;
  }
  if (!d.mescla && !d.porChave.empty()) {
    // Few rows differ: each written by its key with the values the comparison read, so
    // the view is not read a second time.
    plat::PreparedStatement insere(conn, QStringLiteral("INSERT INTO ESTOQUE_DIARIO (QTD_ENTRADAS, VLR_ENTRADAS, "
                                                        "QTD_SAIDAS, VLR_SAIDAS, CD_UNIDADE, CADPRO, DATA) "
                                                        "VALUES (?, ?, ?, ?, ?, ?, ?)"));
    plat::PreparedStatement altera(conn, QStringLiteral("UPDATE ESTOQUE_DIARIO SET QTD_ENTRADAS = ?, VLR_ENTRADAS = ?, "
                                                        "QTD_SAIDAS = ?, VLR_SAIDAS = ? WHERE CD_UNIDADE = ? AND "
                                                        "CADPRO = ? AND DATA = ?"));
    for (const TLinhaDiaria &l : d.porChave) {
      // Refused as the whole-view writes are refused, not written under an empty code.
      if (l.semProduto) RecusaLinhasSemProduto(conn, unidade, d.inicio);
      plat::PreparedStatement &stmt = l.criada ? insere : altera;
      Liga(stmt, l.valores[0], l.valores[1], l.valores[2], l.valores[3], unidade, l.cadpro, l.data);
      stmt.execute();
    }
  } else if (d.inseridas + d.alteradas > 0) {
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
  for (const auto &[cadpro, data] : d.excluir) {
    Liga(apaga, unidade, cadpro, data);
    apaga.execute();
  }
}

}  // namespace

void AplicaDiario(plat::Connection &conn, int unidade, const TColunas &c, TDiario &d) {
  try {
    Aplica(conn, unidade, c, d);
  } catch (const plat::DbError &e) {
    if (e.code() == kErroDeValidacao) RecusaLinhasSemProduto(conn, unidade, d.inicio);
    throw;
  }
}
