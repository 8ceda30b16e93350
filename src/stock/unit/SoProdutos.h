#pragma once
// Conditions that read only some products' rows, by their codes, for the statements that
// read a unit: the movement lines by an index on the code column where the database has
// one, else in one pass over the unit's lines per statement; the stored rows by their
// keys. The codes are bound as values, never written into the SQL text.

#include <QSet>
#include <QString>
#include <vector>

#include "base/SqlParams.h"

namespace plat {
class Connection;
}

// How a few products' movement lines are met. The launching system's schema is not
// ours: ITENS has an index led by CADPRO only where a foreign key or a person made one.
enum class TAcessoLinhas {
  PeloCodigo,          // an active index of ITENS led by CADPRO: each product's lines alone
  PelaUnidade,         // none: the unit's lines by its key, once per statement, each line's
                       // code looked up in a map of the products' hash slots (see TSelecao)
  PelaUnidadeEmLista,  // none, and CADPRO under a collation that makes different texts
                       // equal (case or accents): the unit's lines filtered by an IN
                       // list, exact under that collation, its cost growing with the list
};

// Which of the three the database allows, from its catalog: RDB$INDICES and
// RDB$INDEX_SEGMENTS (an active index on ITENS whose first segment is CADPRO), then
// RDB$RELATION_FIELDS and RDB$FIELDS (CADPRO's collation: its character set's own, id
// 0, compares the bytes). Throws plat::DbError.
TAcessoLinhas AcessoDasLinhas(plat::Connection &conn);

// The most products one statement reads the lines of: by their code, a hundred (each
// code one index lookup); through an IN list over the unit, a thousand (Firebird 3's
// list takes 1,500); through the slot map, four thousand (the map's slots stay eight
// times as many as the products, see TSelecao).
inline std::size_t MaxPorLeitura(TAcessoLinhas acesso) {
  switch (acesso) {
    case TAcessoLinhas::PeloCodigo: return 100;
    case TAcessoLinhas::PelaUnidadeEmLista: return 1000;
    case TAcessoLinhas::PelaUnidade: return 4000;
  }
  return 100;
}

// Some products of a unit as the reads of their lines meet them: their codes, the way to
// their lines, and, through the unit, the map of their slots.
//
// Without an index on the code, an IN list is tried against every line of the unit, one
// code after the other: a thousand codes over 200,000 lines cost Firebird 3 some 18 s.
// The map costs each line one lookup instead: the server hashes the line's code
// (HASH of it without trailing blanks, modulo the map's size) and reads that slot of a
// text bound as a value, '1' at the products' slots. The products' slots are worked out
// by the server too, from each code cast to CADPRO's own type, so a code and a line of
// the same code (trailing blanks aside) fall in the same slot whatever the character
// set. Other codes may fall in a product's slot (one in eight at most, for the map's
// size): their groups come back as well, and Quer() drops them, so each statement gives
// what the IN list would.
class TSelecao {
 public:
  // The products by an index on their code, or by an IN list: no map.
  TSelecao(const std::vector<QString> &produtos, TAcessoLinhas acesso);
  // For PelaUnidade, asks `conn` for the products' slots (a statement on RDB$DATABASE,
  // in its open transaction or one of its own). At most MaxPorLeitura(acesso) products.
  // Throws plat::DbError.
  static TSelecao Para(plat::Connection &conn, const std::vector<QString> &produtos, TAcessoLinhas acesso);

  const std::vector<QString> &produtos() const { return produtos_; }
  TAcessoLinhas acesso() const { return acesso_; }
  // The condition on the line's code column `coluna` (ITENS' CADPRO, with its alias if
  // any), its values added to `valores`, after " AND ".
  QString Condicao(const QString &coluna, plat::SqlParamValues &valores) const;
  // Whether a group the statement returned for `cadpro` is one of the products' (the
  // map's other codes are not).
  bool Quer(const QString &cadpro) const;

 private:
  std::vector<QString> produtos_;
  TAcessoLinhas acesso_;
  QString mapa_;              // PelaUnidade: '1' at each product's slot, '0' elsewhere
  QSet<QString> semBrancos_;  // PelaUnidade: the codes without trailing blanks
};

// The condition on the unit's movement lines (ITENS, `prefixo` its alias and a dot, or
// empty): "CD_UNIDADE = :U", or, for the products of `so`, the lines of those codes
// alone. By their code, the unit is compared as "CD_UNIDADE + 0": an index on the unit
// would make the server read every key of the unit's lines (its primary key starts with
// it) to meet a few products, where the index on the code reads only theirs. Through the
// unit, the unit's key is the way in, and the codes a filter: one pass over the unit's
// lines, never one over every unit's.
QString LinhasDaUnidade(const QString &prefixo, const TSelecao *so, plat::SqlParamValues &valores);

// The condition on a table keyed by (CD_UNIDADE, CADPRO, …) for the unit :U's
// `produtos`: one pair of equalities per code, ORed, so that each pair meets the key's
// first two columns and the server looks up each product's keys alone. Written as
// "CD_UNIDADE = :U AND CADPRO IN (…)", the server may read every key of the unit instead
// when the key's statistics are stale.
QString ChavesDaUnidade(const std::vector<QString> &produtos, plat::SqlParamValues &valores);
