#pragma once
// The unit's movement totals as loaded from the database, all fields held as text
// (numbers in the data layer's rendering: no grouping, the locale's decimal separator),
// and a read-only index over them.
//
// The three process-wide arrays are written only by the loading phase; its wait orders
// those writes before any read by the apply, and nothing writes them afterwards.

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

struct TItemMov {
  QString CADPRO;
  QString LOTE;
  QString POSOLOGIA;
  QString QTD;
  QString TOTAL;
};

struct TItemPreco {
  QString CADPRO;
  QString QTD;
  QString TOTAL;
};

extern std::vector<TItemMov> vEntradas;
extern std::vector<TItemMov> vSaidas;
extern std::vector<TItemPreco> vPrecos;

// A shared read-only view of the three arrays with, per product code (exact match), the
// positions of its elements in array order. Built once after loading and shared by
// every task of the apply, so no task copies the arrays or scans them whole.
class TMovimento {
 public:
  TMovimento(const std::vector<TItemMov> &entradas, const std::vector<TItemMov> &saidas,
             const std::vector<TItemPreco> &precos);

  const std::vector<TItemMov> &entradas() const { return entradas_; }
  const std::vector<TItemMov> &saidas() const { return saidas_; }
  // Positions of the product's elements, in array order (empty when it has none).
  const std::vector<int> &Entradas(const QString &cadpro) const;
  const std::vector<int> &Saidas(const QString &cadpro) const;
  // The first priced element of the product, or null.
  const TItemPreco *Preco(const QString &cadpro) const;

 private:
  const std::vector<TItemMov> &entradas_;
  const std::vector<TItemMov> &saidas_;
  const std::vector<TItemPreco> &precos_;
  QHash<QString, std::vector<int>> indiceEntradas_;
  QHash<QString, std::vector<int>> indiceSaidas_;
  QHash<QString, int> indicePrecos_;
};
