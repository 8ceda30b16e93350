#include "stock/unit/SoProdutos.h"

#include "db/Connection.h"

TAcessoLinhas AcessoDasLinhas(plat::Connection &conn) {
  const plat::Dataset d = conn.query(
      QStringLiteral("SELECT FIRST 1 I.RDB$INDEX_NAME FROM RDB$INDICES I "
                     "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
                     "WHERE I.RDB$RELATION_NAME = 'ITENS' AND S.RDB$FIELD_POSITION = 0 AND S.RDB$FIELD_NAME = 'CADPRO' "
                     "AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0"));
  return d.eof() ? TAcessoLinhas::PelaUnidade : TAcessoLinhas::PeloCodigo;
}
