#pragma once
// TItens: the entity of ITENS, the movement lines of requisitions. Its SQL catalog holds
// 18 query kinds for the Firebird dialect code "FB".

#include "entities/u_classe_base.h"

class TItens : public TClasse_Base {
 public:
  // The class object.
  static const TItens &Classe();

  // The catalog text of kind TipoSQL (0..17) for SGBD "FB" (exact case); empty text
  // for any other code or kind. Safe from any thread.
  QString Get_SQL(const QString &SGBD, int TipoSQL) const override;

 protected:
  TItens() = default;
};
