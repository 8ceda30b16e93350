/*
 * Reads a unit's ESTOQUE and LOTE_UNIDADE rows at two depths: TCarimbos keeps which rows a product
 * has and a 64-bit stamp of them, TGravado their values and record versions too. Both build the
 * stamp from the same two functions, so a product read lightly first and in full later gives equal
 * stamps while its rows stay the same, and a row added, removed or updated shows as a difference.
 * The TGravado readers that take a range or a list of products end in one shared function, which
 * adds to the result it is handed.
 */
#include "stock/unit/Gravado.h"

#include "db/Connection.h"
#include "stock/unit/Movimento.h"
#include "stock/unit/SoProdutos.h"

const TLinhaLote *TProdutoGravado::Lote(const QString &codigo) const {
  return LoteDe(lotes, codigo, [](const TLinhaLote &l) -> const QString & { return l.codigo; });
}

namespace {

// One row's part of a stamp; the parts are added, so the order of the rows does not
// count. splitmix64 spreads each row's key and version over the 64 bits.
std::uint64_t Mistura(std::uint64_t x) {
  // Unsigned arithmetic wraps, so the overflow here is defined. Mixing comes before adding because
  // plain sums would collide: versions 5 and 8 add up to 13, and so do 6 and 7.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Odd inputs are for ESTOQUE and even ones for batches: version 7 enters as 15 here and as 14 in
// ParteLote, so equal versions in the two tables do not count alike.
std::uint64_t ParteEstoque(std::int64_t versao) { return Mistura(static_cast<std::uint64_t>(versao) * 2 + 1); }

// The code is part of the value, so two batches that exchange versions change the stamp. The hash
// seed is fixed at 0 to make both readers agree on the same code.
std::uint64_t ParteLote(const QString &codigo, std::int64_t versao) {
  return Mistura(qHash(ChaveLote(codigo), 0) ^ Mistura(static_cast<std::uint64_t>(versao) * 2));
}

}  // namespace

// With no stored row the result is 0, which is also what TCarimbos::Carimbo gives for a product it
// never read; a product still without rows therefore compares equal.
std::uint64_t TProdutoGravado::Carimbo() const {
  std::uint64_t c = 0;
  if (estoque && !estoque->criada) c += ParteEstoque(estoque->versao);
  for (const TLinhaLote &l : lotes) {
    if (!l.criada) c += ParteLote(l.codigo, l.versao);
  }
  return c;
}

TCarimbos TCarimbos::Le(plat::Connection &conn, int unidade) {
  TCarimbos t;
  TTabelaTextos textos;  // batch codes repeat from product to product
  TLinhas *linhas = nullptr;
  // Both tables in one read sorted by the code, so the products come in the order of
  // the keys; within a product, its ESTOQUE row (no batch code) and its batch rows.
  conn.forEach(QStringLiteral("SELECT CADPRO, RDB$RECORD_VERSION, NULL FROM ESTOQUE WHERE CD_UNIDADE = :U "
                              "UNION ALL SELECT CADPRO, RDB$RECORD_VERSION, LOTE FROM LOTE_UNIDADE "
                              "WHERE CD_UNIDADE = :U ORDER BY 1"),
               {{QStringLiteral("U"), unidade}}, [&](const plat::Row &r) {
                 const QString cadpro = r[0].toString();
                 // Relies on the sorted read: rows of one product arriving apart would put it in
                 // ordem_ twice.
                 if (t.ordem_.empty() || t.ordem_.back() != cadpro) {
                   // Done before the next product is inserted, as an insertion may move the hash's
                   // entries and leave this pointer stale; it is taken again just below.
                   if (linhas) linhas->lotes.shrink_to_fit();
                   t.ordem_.push_back(cadpro);
                   linhas = &t.produtos_[cadpro];
                 }
                 const std::int64_t versao = r[1].toLongLong();
                 if (r[2].isNull()) {
                   linhas->estoque = true;
                   linhas->carimbo += ParteEstoque(versao);
                 } else {
                   // Equal codes come from one held text, and QString copies share its characters,
                   // so the table can go when the reading ends.
                   linhas->lotes.push_back(*textos(r[2].toString()));
                   linhas->carimbo += ParteLote(linhas->lotes.back(), versao);
                 }
               });
  if (linhas) linhas->lotes.shrink_to_fit();
  return t;
}

std::uint64_t TCarimbos::Carimbo(const QString &cadpro) const {
  const auto it = produtos_.constFind(cadpro);
  return it == produtos_.constEnd() ? 0 : it->carimbo;
}

bool TCarimbos::TemEstoque(const QString &cadpro) const {
  const auto it = produtos_.constFind(cadpro);
  return it != produtos_.constEnd() && it->estoque;
}

bool TCarimbos::TemLote(const QString &cadpro, const QString &codigo) const {
  const auto it = produtos_.constFind(cadpro);
  if (it == produtos_.constEnd()) return false;
  return LoteDe(it->lotes, codigo, [](const QString &l) -> const QString & { return l; }) != nullptr;
}

// Rows added by Acrescenta answer true as well, here and in TemLote, so what is lacking has to be
// worked out before they are added.
bool TGravado::TemEstoque(const QString &cadpro) const {
  const TProdutoGravado *p = Produto(cadpro);
  return p && p->estoque;
}

bool TGravado::TemLote(const QString &cadpro, const QString &codigo) const {
  const TProdutoGravado *p = Produto(cadpro);
  return p && p->Lote(codigo);
}

// The name enters ordem_ only with a new entry, which keeps the order free of repeats. Use the
// reference before asking for another product, since an insertion may move it.
TProdutoGravado &TGravado::Garante(const QString &cadpro) {
  auto it = produtos_.find(cadpro);
  if (it == produtos_.end()) {
    ordem_.push_back(cadpro);
    it = produtos_.insert(cadpro, {});
  }
  return it.value();
}

const TProdutoGravado *TGravado::Produto(const QString &cadpro) const {
  const auto it = produtos_.constFind(cadpro);
  return it == produtos_.constEnd() ? nullptr : &it.value();
}

std::size_t TGravado::LinhasEstoque() const {
  std::size_t n = 0;
  for (const TProdutoGravado &p : produtos_) n += p.estoque ? 1 : 0;
  return n;
}

std::size_t TGravado::LinhasLote() const {
  std::size_t n = 0;
  for (const TProdutoGravado &p : produtos_) n += p.lotes.size();
  return n;
}

TGravado TGravado::Le(plat::Connection &conn, int unidade, const TColunas &c, const std::optional<TFaixa> &faixa) {
  plat::SqlParamValues u{{QStringLiteral("U"), unidade}};
  QString onde = QStringLiteral(" WHERE CD_UNIDADE = :U");
  if (faixa) {  // on the primary keys' range
    onde += QStringLiteral(" AND CADPRO BETWEEN :A AND :B");
    u.set(QStringLiteral("A"), faixa->primeiro);
    u.set(QStringLiteral("B"), faixa->ultimo);
  }
  return Le(conn, c, onde, u);
}

TGravado TGravado::Le(plat::Connection &conn, int unidade, const TColunas &c, const std::vector<QString> &produtos) {
  // A hundred pairs of equalities per statement: each meets the keys of its product, and
  // the statement stays far from the server's limits on its text and its conditions.
  constexpr std::size_t kPorLeitura = 100;
  TGravado g;
  // 250 products take three statements, of 100, 100 and 50; an empty list runs none and gives an
  // empty result. The list must name a product once: repeated in two parts, its batch rows would
  // be appended twice and counted twice in its stamp.
  for (std::size_t i = 0; i < produtos.size(); i += kPorLeitura) {
    const std::vector<QString> parte(
        produtos.begin() + static_cast<std::ptrdiff_t>(i),
        produtos.begin() + static_cast<std::ptrdiff_t>(std::min(produtos.size(), i + kPorLeitura)));
    plat::SqlParamValues u{{QStringLiteral("U"), unidade}};
    const QString onde = QStringLiteral(" WHERE ") + ChavesDaUnidade(parte, u);
    Le(conn, c, onde, u, g);
  }
  return g;
}

TGravado TGravado::Le(plat::Connection &conn, const TColunas &c, const QString &onde, const plat::SqlParamValues &u) {
  TGravado g;
  Le(conn, c, onde, u, g);
  return g;
}

// The condition goes to both tables with the same values, so it may use only columns they share.
// As there are two statements, the ESTOQUE and batch rows belong to one moment only if the
// connection's open transaction keeps a stable view. Existing content of g is kept, and batch rows
// are appended without a check for repeats.
void TGravado::Le(plat::Connection &conn, const TColunas &c, const QString &onde, const plat::SqlParamValues &u,
                  TGravado &g) {
  conn.forEach(QStringLiteral("SELECT CADPRO, QUAN1, QUAN2, VATO1, VATO4, RDB$RECORD_VERSION FROM ESTOQUE") + onde, u,
               [&](const plat::Row &r) {
                 TLinhaEstoque e;
                 e.quan1 = TValor::DoBanco(r[1], c.quan1);
                 e.quan2 = TValor::DoBanco(r[2], c.quan2);
                 e.vato1 = TValor::DoBanco(r[3], c.vato1);
                 e.vato4 = TValor::DoBanco(r[4], c.vato4);
                 e.versao = r[5].toLongLong();
                 g.Garante(r[0].toString()).estoque = e;
               });
  TTabelaTextos textos;
  QString anterior;  // rows of one product mostly come together: its batches keep no growth room
  conn.forEach(QStringLiteral("SELECT CADPRO, LOTE, QENTRADA, QSAIDA, POSOLOGIA, RDB$RECORD_VERSION, VALIDADE "
                              "FROM LOTE_UNIDADE") +
                   onde,
               u, [&](const plat::Row &r) {
                 const QString cadpro = r[0].toString();
                 if (cadpro != anterior) {
                   if (const auto it = g.produtos_.find(anterior); it != g.produtos_.end()) it->lotes.shrink_to_fit();
                   anterior = cadpro;
                 }
                 TLinhaLote l;
                 l.codigo = *textos(r[1].toString());
                 l.qentrada = TValor::DoBanco(r[2], c.qentrada);
                 l.qsaida = TValor::DoBanco(r[3], c.qsaida);
                 if (!r[4].isNull()) l.posologia = *textos(r[4].toString());
                 l.versao = r[5].toLongLong();
                 if (!r[6].isNull()) l.validade = r[6].toDate();
                 g.Garante(cadpro).lotes.push_back(std::move(l));
               });
  // Catches the last product, whose end no later row announces, and those whose rows came apart
  // and grew again.
  for (TProdutoGravado &p : g.produtos_) p.lotes.shrink_to_fit();
}

bool TemMovimentoOuEstoque(plat::Connection &conn, int unidade) {
  // RDB$DATABASE holds a single row, so the answer is one row or none, and EXISTS needs just one
  // match in a table. Daily rows count too: a unit left with nothing else still gives true.
  return !conn.query(
                  QStringLiteral("SELECT 1 FROM RDB$DATABASE WHERE EXISTS (SELECT 1 FROM ITENS WHERE CD_UNIDADE = :U) "
                                 "OR EXISTS (SELECT 1 FROM ESTOQUE WHERE CD_UNIDADE = :U) "
                                 "OR EXISTS (SELECT 1 FROM LOTE_UNIDADE WHERE CD_UNIDADE = :U) "
                                 "OR EXISTS (SELECT 1 FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = :U)"),
                  {{QStringLiteral("U"), unidade}})
              .isEmpty();
}
