#pragma once
// The unit's stored stock rows as one read sees them: each product's ESTOQUE row and
// LOTE_UNIDADE rows, their values as the columns store them and the record version of
// each row (RDB$RECORD_VERSION, the transaction that wrote it).
//
// The versions are what keeps a rebuild from overwriting a concurrent movement: the
// launching system records a movement line and adds it to the product's rows in one
// transaction, so a row whose version is unchanged between two reads received no
// movement in between.

#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "stock/Colunas.h"

namespace plat {
class Connection;
}

struct TLinhaEstoque {
  TValor quan1, quan2, vato1, vato4;
  std::int64_t versao = 0;
  bool criada = false;  // created by this job's reset (or, in a check, missing): no value before
};

struct TLinhaLote {
  QString codigo;
  TValor qentrada, qsaida;
  QString posologia;  // null when the column is null
  std::int64_t versao = 0;
  bool criada = false;
  QString validade;  // "YYYY-MM-DD", or empty for none
};

struct TProdutoGravado {
  std::optional<TLinhaEstoque> estoque;
  std::vector<TLinhaLote> lotes;

  const TLinhaLote *Lote(const QString &codigo) const;  // trailing blanks ignored
  // Same rows with the same record versions.
  bool MesmasVersoes(const TProdutoGravado &outro) const;
};

class TGravado {
 public:
  // Reads the unit's rows in the connection's open transaction (each query in a
  // transaction of its own when none is open). Throws plat::DbError.
  static TGravado Le(plat::Connection &conn, int unidade, const TColunas &colunas);

  const TProdutoGravado *Produto(const QString &cadpro) const;
  TProdutoGravado &Garante(const QString &cadpro);  // added when absent
  // Products in the order read: those with an ESTOQUE row, then those with batch rows only.
  const std::vector<QString> &Ordem() const { return ordem_; }
  std::size_t LinhasEstoque() const;
  std::size_t LinhasLote() const;

 private:
  QHash<QString, TProdutoGravado> produtos_;
  std::vector<QString> ordem_;
};
