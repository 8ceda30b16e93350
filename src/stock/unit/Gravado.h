#pragma once
// The unit's stored stock rows as one read sees them: each product's ESTOQUE row and
// LOTE_UNIDADE rows, their values as the columns store them and the record version of
// each row (RDB$RECORD_VERSION, the transaction that wrote it).
//
// The versions are what keeps a rebuild from overwriting a concurrent movement: the
// launching system records a movement line and adds it to the product's rows in one
// transaction, so a row whose version is unchanged between two reads received no
// movement in between.

#include <QDate>
#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "stock/unit/Colunas.h"

#include "base/SqlParams.h"

namespace plat {
class Connection;
}

struct TLinhaEstoque {
  TValor quan1, quan2, vato1, vato4;
  std::int64_t versao = 0;
  bool criada = false;  // missing: the job creates it with its rebuilt values (a check reports it); no value before
};

struct TLinhaLote {
  QString codigo;
  TValor qentrada, qsaida;
  QString posologia;  // null when the column is null
  std::int64_t versao = 0;
  bool criada = false;
  QDate validade;  // null: none
};

struct TProdutoGravado {
  std::optional<TLinhaEstoque> estoque;
  std::vector<TLinhaLote> lotes;

  const TLinhaLote *Lote(const QString &codigo) const;  // trailing blanks ignored
  // The product's rows and their record versions in one number (the missing rows left
  // out): equal stamps, same rows with the same versions (unequal ones almost surely
  // differ somewhere).
  std::uint64_t Carimbo() const;
};

// Which rows a unit's products have, without their values: enough to tell the rows that
// the unit's lines ask for and the unit lacks.
class TExistentes {
 public:
  virtual ~TExistentes() = default;
  virtual bool TemProduto(const QString &cadpro) const = 0;  // a row in either table
  virtual bool TemEstoque(const QString &cadpro) const = 0;
  virtual bool TemLote(const QString &cadpro, const QString &codigo) const = 0;  // trailing blanks ignored
};

// The unit's rows as one read sees them, without their values: each product's stamp and
// which rows it has, and the products in the database's order of their codes, so that
// consecutive products of Ordem() are one key range of both tables (TFaixa). A few
// dozen bytes per row, where the values would take a hundred.
class TCarimbos final : public TExistentes {
 public:
  // Reads in the connection's open transaction. Throws plat::DbError.
  static TCarimbos Le(plat::Connection &conn, int unidade);
  // The product's stamp (0 when it has no row): equal to TProdutoGravado::Carimbo()
  // when the product's rows and versions are the same.
  std::uint64_t Carimbo(const QString &cadpro) const;
  const std::vector<QString> &Ordem() const { return ordem_; }

  bool TemProduto(const QString &cadpro) const override { return produtos_.contains(cadpro); }
  bool TemEstoque(const QString &cadpro) const override;
  bool TemLote(const QString &cadpro, const QString &codigo) const override;

 private:
  struct TLinhas {
    std::uint64_t carimbo = 0;
    bool estoque = false;
    std::vector<QString> lotes;  // the batch rows' codes, as stored
  };
  QHash<QString, TLinhas> produtos_;
  std::vector<QString> ordem_;
};

// The products whose codes lie from `primeiro` to `ultimo`, both included, as the
// database compares codes: a key range of ESTOQUE and LOTE_UNIDADE.
struct TFaixa {
  QString primeiro, ultimo;
};

class TGravado final : public TExistentes {
 public:
  // Reads the unit's rows, or those of the products of `faixa`, in the connection's
  // open transaction (each query in a transaction of its own when none is open). Throws
  // plat::DbError.
  static TGravado Le(plat::Connection &conn, int unidade, const TColunas &colunas,
                     const std::optional<TFaixa> &faixa = std::nullopt);
  // The same for the rows of `produtos`, read by their keys, a hundred codes per
  // statement.
  static TGravado Le(plat::Connection &conn, int unidade, const TColunas &colunas,
                     const std::vector<QString> &produtos);

  const TProdutoGravado *Produto(const QString &cadpro) const;
  bool TemProduto(const QString &cadpro) const override { return produtos_.contains(cadpro); }
  bool TemEstoque(const QString &cadpro) const override;
  bool TemLote(const QString &cadpro, const QString &codigo) const override;
  TProdutoGravado &Garante(const QString &cadpro);  // added when absent
  // Products in the order read: those with an ESTOQUE row, then those with batch rows only.
  const std::vector<QString> &Ordem() const { return ordem_; }
  std::size_t LinhasEstoque() const;
  std::size_t LinhasLote() const;

 private:
  static TGravado Le(plat::Connection &conn, const TColunas &colunas, const QString &onde,
                     const plat::SqlParamValues &valores);
  // The same, added to `g`.
  static void Le(plat::Connection &conn, const TColunas &colunas, const QString &onde,
                 const plat::SqlParamValues &valores, TGravado &g);
  QHash<QString, TProdutoGravado> produtos_;
  std::vector<QString> ordem_;
};

// Whether the unit has a movement line, a stock or batch row, or a daily row in the
// database: a unit with none is no unit to recalculate or check.
bool TemMovimentoOuEstoque(plat::Connection &conn, int unidade);
