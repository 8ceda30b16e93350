/*
 * Turns a caught exception and the place it was met into one conduct: foreign exceptions go by
 * place alone, a cancel wins at every place, and the rest go through one switch.
 */
#include "stock/control/Conduta.h"

#include "db/DbError.h"

TConduta Classifica(const std::exception &erro, TLugar lugar) {
  const auto *base = dynamic_cast<const plat::Error *>(&erro);
  const auto *db = dynamic_cast<const plat::DbError *>(&erro);
  // Matters only for exceptions outside plat::Error: a std::bad_alloc at Escrita fails one
  // product, at Trava the whole job.
  const bool doJob = lugar == TLugar::Trava || lugar == TLugar::Diario || lugar == TLugar::Inicio ||
                     lugar == TLugar::Arredonda || lugar == TLugar::Monitor || lugar == TLugar::Trabalho;
  if (!base) return doJob ? TConduta::FalhaJob : TConduta::FalhaProduto;
  if (base->kind() == plat::ErrorKind::Cancelled) return TConduta::Para;
  const bool perdida = base->kind() == plat::ErrorKind::Connection;
  const bool retida = base->kind() == plat::ErrorKind::LockTimeout;
  const bool chave = db && db->duplicateKey();
  switch (lugar) {
    case TLugar::Leitura:
    case TLugar::Confirmacao:
    case TLugar::Refaz: return perdida ? TConduta::PerdeConexao : TConduta::FalhaProduto;
    case TLugar::Escrita:
      if (perdida) return TConduta::PerdeConexao;
      if (retida) return TConduta::Espera;
      return chave ? TConduta::Refaz : TConduta::FalhaProduto;
    case TLugar::Juntas: return perdida ? TConduta::PerdeConexao : TConduta::Sozinhos;
    case TLugar::Trava:
      if (perdida) return TConduta::PerdeConexao;
      return retida ? TConduta::Espera : TConduta::FalhaJob;
    case TLugar::Diario:
    case TLugar::Inicio: return perdida ? TConduta::PerdeConexao : TConduta::FalhaJob;
    case TLugar::Arredonda: return retida ? TConduta::Espera : TConduta::FalhaJob;
    case TLugar::Monitor:
      // Narrower than `perdida`: a Connection error whose connectionLost() is false is not retried
      // and ends as FalhaJob.
      if (db && db->connectionLost()) return TConduta::TentaDeNovo;
      return base->kind() == plat::ErrorKind::Refused ? TConduta::Recusado : TConduta::FalhaJob;
    case TLugar::Trabalho: return TConduta::FalhaJob;
  }
  // Reached only with a value outside the enumerators, since each case returns; a new place needs
  // its own case and perhaps an entry in `doJob`.
  return TConduta::FalhaJob;
}
