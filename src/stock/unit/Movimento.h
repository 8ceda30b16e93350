#pragma once
// The unit's movement as the loading phase reads it, kept compact: per product, its
// batches, its entry and exit elements in the order the database returned them (each
// element one group of the loading queries: a batch and its single-precision sums), and
// its average unit price worked out from its first priced group.
//
// Built by the loading phase, one load per kind of element, each load on its own thread
// into its own part; Junta() merges the parts once every load has ended. Read-only
// afterwards, and then shared by every thread of the apply.

#include <QHash>
#include <QString>
#include <cstdint>
#include <unordered_set>
#include <vector>

// A batch of a product as the movement names it; its texts are held by the movement's
// tables (TMovimento::textosEntradas and textosSaidas).
struct TLoteMov {
  const QString *LOTE = nullptr;       // as the first element of the batch wrote it
  const QString *POSOLOGIA = nullptr;  // the last non-blank dosage text of its entries, in
                                       // element order; null: none
};

// One group of the loading queries: a batch and its sums (NaN: a sum over nulls only).
struct TElementoMov {
  int lote;  // index into TMovProduto::lotes
  float QTD;
  float TOTAL;
};

struct TMovProduto {
  std::vector<TLoteMov> lotes;
  std::vector<TElementoMov> entradas;
  std::vector<TElementoMov> saidas;
  std::int64_t preco = 0;  // average unit price in ten-thousandths
  QString erroPreco;       // why the price could not be worked out (the product fails)

  // The batch whose code equals `*lote` as the database compares codes (trailing blanks
  // ignored), added when new; `lote` must outlive the product.
  int Lote(const QString *lote);
  // The batch's index, or -1.
  int AchaLote(const QString &lote) const;
};

// The code of a batch as the database compares codes: trailing blanks do not count.
QString ChaveLote(const QString &lote);

// The first of `lotes` whose batch code (`codigoDe` of it) is the same batch as `codigo`
// by ChaveLote; null when none. The one lookup of a batch among a product's.
template <class Lotes, class CodigoDe>
auto LoteDe(Lotes &lotes, const QString &codigo, CodigoDe codigoDe) -> decltype(&*std::begin(lotes)) {
  const QString chave = ChaveLote(codigo);
  for (auto &l : lotes) {
    if (ChaveLote(codigoDe(l)) == chave) return &l;
  }
  return nullptr;
}

// Equal texts held once, each at an address that stays put while the table lives: the
// movement's batches and exit groups point at their batch codes and dosage texts
// instead of holding a text each (a unit's movement names hundreds of thousands of
// them, a few thousand distinct). A copy of a text handed back shares its characters,
// so rows that keep copies keep one text per distinct value too. Written by one thread
// at a time.
class TTabelaTextos {
 public:
  const QString *operator()(const QString &texto);

 private:
  std::unordered_set<QString> textos_;
};

// An exit group as the exits load reads it: its batch code (in textosSaidas) and its sum.
struct TSaidaMov {
  const QString *lote;
  float QTD;
};

// A product's average unit price, as the prices load works it out.
struct TPrecoMov {
  std::int64_t preco = 0;  // ten-thousandths
  QString erro;            // why it could not be worked out
};

class TMovimento {
 public:
  TMovimento() = default;
  TMovimento(const TMovimento &) = delete;  // a copy's elements would point at these texts
  TMovimento &operator=(const TMovimento &) = delete;

  // The texts the batches and exit groups point at: the entries load's and the exits
  // load's, each written by its own load only.
  TTabelaTextos textosEntradas, textosSaidas;
  // One load's part: the elements of one kind, or the prices.
  QHash<QString, TMovProduto> entradas;
  QHash<QString, std::vector<TSaidaMov>> saidas;
  QHash<QString, TPrecoMov> precos;

  // Merges the three parts into produtos(); call once, after every load has ended.
  void Junta();
  const QHash<QString, TMovProduto> &produtos() const { return produtos_; }
  const TMovProduto *Produto(const QString &cadpro) const;

 private:
  QHash<QString, TMovProduto> produtos_;
};
