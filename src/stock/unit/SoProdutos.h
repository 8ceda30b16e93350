#pragma once
// Conditions that read only some products' rows, by their codes, for the statements that
// read a unit: the movement lines by an index on the code column where the database has
// one, else in one pass over the unit's lines per statement; the stored rows by their
// keys. The codes are bound as values, never written into the SQL text.

#include <QString>
#include <vector>

#include "base/SqlParams.h"

namespace plat {
class Connection;
}

// How a few products' movement lines are met. The launching system's schema is not
// ours: ITENS has an index led by CADPRO only where a foreign key or a person made one.
enum class TAcessoLinhas {
  PeloCodigo,   // an active index of ITENS led by CADPRO: each product's lines alone
  PelaUnidade,  // none: the unit's lines by its key, once per statement, filtered
};

// Which of the two the database allows, from its catalog (RDB$INDICES and
// RDB$INDEX_SEGMENTS: an active index on ITENS whose first segment is CADPRO). Throws
// plat::DbError.
TAcessoLinhas AcessoDasLinhas(plat::Connection &conn);

// The most products one statement reads the lines of: by their code, a hundred (each
// code one index lookup); over the unit, a thousand (each statement one pass over the
// unit's lines, so as few as Firebird's IN list allows, 1,500, with room).
inline std::size_t MaxPorLeitura(TAcessoLinhas acesso) { return acesso == TAcessoLinhas::PeloCodigo ? 100 : 1000; }

// The condition on `coluna` for `produtos` (null: every product, no condition), its
// values added to `valores`. At most MaxPorLeitura codes at a time.
inline QString SoProdutos(const std::vector<QString> *produtos, const QString &coluna, plat::SqlParamValues &valores) {
  if (!produtos) return {};
  QString lista;
  for (std::size_t i = 0; i < produtos->size(); ++i) {
    const QString nome = QStringLiteral("P%1").arg(i);
    valores.set(nome, (*produtos)[i]);
    lista += (i ? QStringLiteral(", :") : QStringLiteral(":")) + nome;
  }
  return QStringLiteral(" AND %1 IN (%2)").arg(coluna, lista.isEmpty() ? QStringLiteral("NULL") : lista);
}

// The condition on the unit's movement lines (ITENS, `prefixo` its alias and a dot, or
// empty): "CD_UNIDADE = :U", or, for `produtos`, the lines of those codes alone. By their
// code, the unit is compared as "CD_UNIDADE + 0": an index on the unit would make the
// server read every key of the unit's lines (its primary key starts with it) to meet a
// few products, where the index on the code reads only theirs. Over the unit, the unit's
// key is the way in, and the codes a filter: one pass over the unit's lines, never one
// over every unit's.
inline QString LinhasDaUnidade(const QString &prefixo, const std::vector<QString> *produtos,
                               plat::SqlParamValues &valores, TAcessoLinhas acesso = TAcessoLinhas::PeloCodigo) {
  if (!produtos) return prefixo + QStringLiteral("CD_UNIDADE = :U");
  return prefixo +
         (acesso == TAcessoLinhas::PeloCodigo ? QStringLiteral("CD_UNIDADE + 0 = :U")
                                              : QStringLiteral("CD_UNIDADE = :U")) +
         SoProdutos(produtos, prefixo + QStringLiteral("CADPRO"), valores);
}

// The condition on a table keyed by (CD_UNIDADE, CADPRO, …) for the unit :U's
// `produtos`: one pair of equalities per code, ORed, so that each pair meets the key's
// first two columns and the server looks up each product's keys alone. Written as
// "CD_UNIDADE = :U AND CADPRO IN (…)", the server may read every key of the unit instead
// when the key's statistics are stale.
inline QString ChavesDaUnidade(const std::vector<QString> &produtos, plat::SqlParamValues &valores) {
  if (produtos.empty()) return QStringLiteral("(CD_UNIDADE = :U AND CADPRO IS NULL)");  // none
  QString pares;
  for (std::size_t i = 0; i < produtos.size(); ++i) {
    const QString nome = QStringLiteral("P%1").arg(i);
    valores.set(nome, produtos[i]);
    pares += (i ? QStringLiteral(" OR ") : QString()) + QStringLiteral("(CD_UNIDADE = :U AND CADPRO = :%1)").arg(nome);
  }
  return QLatin1Char('(') + pares + QLatin1Char(')');
}
