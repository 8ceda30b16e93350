#pragma once
// TItens: the entity of ITENS, the movement lines of requisitions. Its SQL catalog holds
// 18 query kinds for the Firebird dialect code "FB".

#include "entities/u_classe_base.h"

class TItens : public TClasse_Base {
 public:
  // The class object.
  static const TItens &Classe();

  // Query kinds the stock recalculation reads (their texts take ":CD_UNIDADE").
  static constexpr int kProdutosSemEstoque = 12;   // CD_UNIDADE, CADPRO: entries, no ESTOQUE row
  static constexpr int kLotesSemLoteUnidade = 13;  // CD_UNIDADE, CADPRO, LOTE, VALIDADE: no batch row

  // The catalog text of kind TipoSQL (0..17) for SGBD "FB" (exact case); empty text
  // for any other code or kind. Safe from any thread.
  QString Get_SQL(const QString &SGBD, int TipoSQL) const override;

  // Field metadata of the movement lines for data entry: SetFieldProperty applied to
  // every field definition, its name upper-cased, through the class's own dispatch (an
  // entity derived from TItens gets its own version).
  void SetFieldsProperties(plat::Dataset &CDS) const override;
  // Dresses the field strFieldName with the metadata row named strLookupField (exact
  // case); no row of that name changes nothing. A missing field object raises the
  // field-not-found error.
  void SetFieldProperty(plat::Dataset &CDS, const QString &strFieldName, const QString &strLookupField) const override;
  // Every field written back; the line's key also locates it; the 24 columns that the
  // base items query adds to ITENS never written back. Raises field-not-found at the
  // first named column the dataset lacks (the fields handled before keep their flags).
  void SetProviderFlags(plat::Dataset &sqlDS) const override;

 protected:
  TItens() = default;
};
