/*
 * Rebuilds the stock rows of one product at a time: its movement is summed in memory, then written
 * through prepared UPDATEs. The caller repeats AtualizaProduto for a run of products and ends it
 * with Confirma or Desfaz; the first product opens the transaction and the later ones join it. A
 * failing product normally undoes only its own rows, while a lost connection discards the whole
 * run.
 */
#include "stock/AtualizaProduto.h"

#include <cmath>

#include "base/Text.h"
#include "stock/Movimento.h"

namespace {

TColuna Coluna(const plat::PreparedStatement &stmt, int i) { return TColuna{stmt.scaleOf(i)}; }

}  // namespace

// The sums take their scales from the prepared parameters, so the statements must be prepared
// before the Coluna calls. lotePosologia_ needs no scales of its own, because its first two
// parameters are the same columns as those of lote_. conn_ is declared before the statements, so
// they are destroyed while it still exists.
TAplicador::TAplicador(const plat::ConnectionParams &params) : conn_(params) {
  conn_.open();
  estoque_ = std::make_unique<plat::PreparedStatement>(
      conn_, QStringLiteral("UPDATE ESTOQUE SET QUAN1 = ?, QUAN2 = ?, VATO1 = ?, VATO4 = ? "
                            "WHERE CD_UNIDADE = ? AND CADPRO = ?"));
  lote_ = std::make_unique<plat::PreparedStatement>(conn_,
                                                    QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = ?, QSAIDA = ? "
                                                                   "WHERE CD_UNIDADE = ? AND CADPRO = ? AND LOTE = ?"));
  lotePosologia_ = std::make_unique<plat::PreparedStatement>(
      conn_, QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = ?, QSAIDA = ?, POSOLOGIA = ? "
                            "WHERE CD_UNIDADE = ? AND CADPRO = ? AND LOTE = ?"));
  quan1_ = Coluna(*estoque_, 0);
  quan2_ = Coluna(*estoque_, 1);
  vato1_ = Coluna(*estoque_, 2);
  qentrada_ = Coluna(*lote_, 0);
  qsaida_ = Coluna(*lote_, 1);
}

TAplicador::~TAplicador() = default;

void TAplicador::AtualizaProduto(int unidade, const QString &produto, const TMovProduto *mov,
                                 const std::vector<QString> &lotes) {
  // Thrown before a transaction or savepoint is opened, so there is nothing to undo and the
  // products already applied in the run stay pending.
  if (mov && !mov->erroPreco.isEmpty()) {
    throw plat::Error(plat::ErrorKind::BadInput, mov->erroPreco.toStdString());
  }
  // The totals first, in memory, in element order.
  TAcumulador quan1(quan1_), quan2(quan2_), vato1(vato1_);
  struct Lote {
    QString codigo;
    TAcumulador entrada, saida;
    QString posologia;
  };
  std::vector<Lote> porLote;
  // Finds a batch by its ChaveLote key, or adds it with zero sums. The first spelling seen is kept
  // and later used in the WHERE. The reference is good only until the next call, since push_back
  // may move the vector.
  auto lote = [&](const QString &codigo) -> Lote & {
    const QString chave = ChaveLote(codigo);
    for (Lote &l : porLote) {
      if (ChaveLote(l.codigo) == chave) return l;
    }
    porLote.push_back({codigo, TAcumulador(qentrada_), TAcumulador(qsaida_), QString()});
    return porLote.back();
  };
  // The listed codes go in before the movement, so a batch without movement is still written with
  // zeros, and the spelling from the list wins over the one in the movement.
  for (const QString &codigo : lotes) lote(codigo);
  bool temEntradas = false;
  if (mov) {
    for (const TElementoMov &e : mov->entradas) {
      temEntradas = true;
      const TValorLiteral qtd = LiteralDeSimples(e.QTD);
      quan1.Soma(qtd);
      vato1.Soma(LiteralDeSimples(e.TOTAL));
      lote(mov->lotes[static_cast<std::size_t>(e.lote)].LOTE).entrada.Soma(qtd);
    }
    for (const TElementoMov &x : mov->saidas) {
      const TValorLiteral qtd = LiteralDeSimples(x.QTD);
      quan2.Soma(qtd);
      lote(mov->lotes[static_cast<std::size_t>(x.lote)].LOTE).saida.Soma(qtd);
    }
    for (const TLoteMov &l : mov->lotes) {
      // A later text replaces an earlier one with the same key; an empty one leaves it alone.
      if (!l.POSOLOGIA.isEmpty()) lote(l.LOTE).posologia = l.POSOLOGIA;
    }
  }
  vato1.TresDecimais();

  // Then, under the product's savepoint, one UPDATE per row.
  if (!conn_.inTransaction()) conn_.startTransaction();
  // Reusing the name moves the savepoint forward, so a rollback to it reaches back to the start of
  // this product and not to the products before it.
  conn_.execSQL(QStringLiteral("SAVEPOINT PRODUTO"));
  try {
    quan1.Grava(*estoque_, 0);
    quan2.Grava(*estoque_, 1);
    vato1.Grava(*estoque_, 2);
    // mov is read only when temEntradas is true, which implies that mov is not null.
    estoque_->setDecimal(3, temEntradas ? mov->preco : 0, 4);
    estoque_->setDecimal(4, unidade, 0);
    estoque_->setText(5, produto);
    estoque_->execute();
    for (const Lote &l : porLote) {
      // Without a dosage text the statement that omits POSOLOGIA is used, so the stored text
      // survives. The parameters shift with the choice: unidade is bound at 2 without a text and
      // at 3 with one.
      plat::PreparedStatement &stmt = l.posologia.isEmpty() ? *lote_ : *lotePosologia_;
      int i = 0;
      l.entrada.Grava(stmt, i++);
      l.saida.Grava(stmt, i++);
      if (!l.posologia.isEmpty()) stmt.setText(i++, l.posologia);
      stmt.setDecimal(i++, unidade, 0);
      stmt.setText(i++, produto);
      stmt.setText(i++, l.codigo);
      stmt.execute();
    }
  } catch (const plat::DbError &e) {
    if (e.kind() == plat::ErrorKind::Connection) {
      Desfaz();
    } else {
      try {
        conn_.execSQL(QStringLiteral("ROLLBACK TO SAVEPOINT PRODUTO"));
      } catch (const std::exception &) {
        Desfaz();  // the run cannot be trusted any more: the caller reports it whole
        throw;
      }
    }
    throw;
  } catch (...) {
    conn_.execSQL(QStringLiteral("ROLLBACK TO SAVEPOINT PRODUTO"));
    throw;
  }
}

void TAplicador::Confirma() {
  if (!conn_.inTransaction()) return;
  try {
    conn_.commit();
  } catch (...) {
    // The failed transaction must not stay open, or the next AtualizaProduto would join it. Desfaz
    // swallows its own errors, so the caller gets the commit's.
    Desfaz();
    throw;
  }
}

void TAplicador::Desfaz() {
  try {
    conn_.rollback();
  } catch (const std::exception &) {
    // The attachment is gone with its transaction.
  }
}
