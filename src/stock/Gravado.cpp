/*
 * Reads one unit's stock and batch rows into memory, grouped by product, and answers lookups over
 * them. Le goes through both tables and has Garante create a product's entry at its first row,
 * whichever table that comes from. Two such readings can then be compared product by product with
 * MesmasVersoes, which looks only at which rows exist and at their record versions, not at their
 * values.
 */
#include "stock/Gravado.h"
#include <QDate>

#include "db/Connection.h"
#include "stock/Movimento.h"

// Both codes go through ChaveLote, so they match in its normalized form. The pointer leads into
// `lotes` and is lost when that vector grows.
const TLinhaLote *TProdutoGravado::Lote(const QString &codigo) const {
  const QString chave = ChaveLote(codigo);
  for (const TLinhaLote &l : lotes) {
    if (ChaveLote(l.codigo) == chave) return &l;
  }
  return nullptr;
}

// With equal batch counts and distinct codes, looking up this side's batches in the other is
// enough: an extra batch there would leave one here unmatched.
bool TProdutoGravado::MesmasVersoes(const TProdutoGravado &outro) const {
  if (estoque.has_value() != outro.estoque.has_value()) return false;
  if (estoque && estoque->versao != outro.estoque->versao) return false;
  if (lotes.size() != outro.lotes.size()) return false;
  for (const TLinhaLote &l : lotes) {
    const TLinhaLote *o = outro.Lote(l.codigo);
    if (!o || o->versao != l.versao) return false;
  }
  return true;
}

// Use the reference before the next call, as an insertion may move the entries. The order list
// grows only with a new product, so each code stands in it once.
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

// Products known only by their batches have no ESTOQUE row and add nothing.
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

TGravado TGravado::Le(plat::Connection &conn, int unidade, const TColunas &c) {
  TGravado g;
  const plat::SqlParamValues u{{QStringLiteral("U"), unidade}};
  conn.forEach(QStringLiteral("SELECT CADPRO, QUAN1, QUAN2, VATO1, VATO4, RDB$RECORD_VERSION FROM ESTOQUE "
                              "WHERE CD_UNIDADE = :U"),
               u, [&](const plat::Row &r) {
                 TLinhaEstoque e;
                 e.quan1 = TValor::DoBanco(r[1], c.quan1);
                 e.quan2 = TValor::DoBanco(r[2], c.quan2);
                 e.vato1 = TValor::DoBanco(r[3], c.vato1);
                 e.vato4 = TValor::DoBanco(r[4], c.vato4);
                 e.versao = r[5].toLongLong();
                 g.Garante(r[0].toString()).estoque = e;
               });
  TTextos textos;
  conn.forEach(QStringLiteral("SELECT CADPRO, LOTE, QENTRADA, QSAIDA, POSOLOGIA, RDB$RECORD_VERSION, VALIDADE "
                              "FROM LOTE_UNIDADE WHERE CD_UNIDADE = :U"),
               u, [&](const plat::Row &r) {
                 TLinhaLote l;
                 l.codigo = textos(r[1].toString());
                 l.qentrada = TValor::DoBanco(r[2], c.qentrada);
                 l.qsaida = TValor::DoBanco(r[3], c.qsaida);
                 // Left unassigned for a null column, so that null stays distinct from an empty
                 // text.
                 if (!r[4].isNull()) l.posologia = textos(r[4].toString());
                 l.versao = r[5].toLongLong();
                 l.validade = r[6].isNull() ? QString() : r[6].toDate().toString(QStringLiteral("yyyy-MM-dd"));
                 g.Garante(r[0].toString()).lotes.push_back(std::move(l));
               });
  return g;
}
