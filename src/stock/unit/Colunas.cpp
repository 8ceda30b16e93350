/*
 * Asks Firebird's system tables for the declared types of the three stock tables' columns in one
 * read, then picks by TABLE.COLUMN name the ones the recalculation uses, so that LeColunas returns
 * a complete TColunas or throws.
 */
#include "stock/unit/Colunas.h"

#include <QHash>

#include "db/Connection.h"

namespace {

// RDB$FIELD_TYPE codes of the numeric types stored as scaled integers.
bool Inteiro(int tipo) { return tipo == 7 || tipo == 8 || tipo == 16; }

}  // namespace

TColunas LeColunas(plat::Connection &conn) {
  QHash<QString, TColuna> tipos;
  conn.forEach(QStringLiteral("SELECT TRIM(RF.RDB$RELATION_NAME) || '.' || TRIM(RF.RDB$FIELD_NAME), "
                              "F.RDB$FIELD_TYPE, F.RDB$FIELD_SCALE FROM RDB$RELATION_FIELDS RF "
                              "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                              "WHERE RF.RDB$RELATION_NAME IN ('ESTOQUE', 'LOTE_UNIDADE', 'ESTOQUE_DIARIO')"),
               {}, [&](const plat::Row &r) {
                 TColuna c;
                 // Firebird keeps the scale as a negative power of ten: a column declared with
                 // three decimals has -3 here and gets escala 3. Types that are not scaled
                 // integers keep TColuna's default.
                 if (Inteiro(r[1].toInt())) c.escala = -r[2].toInt();
                 tipos.insert(r[0].toString(), c);
               });
  auto tipo = [&](const char *nome) {
    const auto it = tipos.constFind(QString::fromLatin1(nome));
    // A name that was not read throws, so a missing column is not taken for one of the default
    // type.
    if (it == tipos.constEnd()) {
      throw plat::Error(
          plat::ErrorKind::Refused,
          QStringLiteral("a coluna %1 não existe neste banco").arg(QString::fromLatin1(nome)).toStdString());
    }
    return it.value();
  };
  TColunas c;
  c.quan1 = tipo("ESTOQUE.QUAN1");
  c.quan2 = tipo("ESTOQUE.QUAN2");
  c.vato1 = tipo("ESTOQUE.VATO1");
  c.vato4 = tipo("ESTOQUE.VATO4");
  c.qentrada = tipo("LOTE_UNIDADE.QENTRADA");
  c.qsaida = tipo("LOTE_UNIDADE.QSAIDA");
  c.diario[0] = tipo("ESTOQUE_DIARIO.QTD_ENTRADAS");
  c.diario[1] = tipo("ESTOQUE_DIARIO.VLR_ENTRADAS");
  c.diario[2] = tipo("ESTOQUE_DIARIO.QTD_SAIDAS");
  c.diario[3] = tipo("ESTOQUE_DIARIO.VLR_SAIDAS");
  return c;
}
