#include "entities/u_classe_base.h"

void TClasse_Base::AbstractCall(const char *operation) {
  throw EAbstractError(std::string("Abstract Error: ") + operation + " não é provido por esta classe");
}

void TClasse_Base::SetFieldsProperties(plat::Dataset &) const { AbstractCall("SetFieldsProperties"); }

void TClasse_Base::SetFieldProperty(plat::Dataset &, const QString &, const QString &) const {
  AbstractCall("SetFieldProperty");
}

void TClasse_Base::SetProviderFlags(plat::Dataset &) const { AbstractCall("SetProviderFlags"); }

QString TClasse_Base::Get_SQL(const QString &, int) const { AbstractCall("Get_SQL"); }

QString TClasse_Base::Get_SQLRel(const QString &, const QVariant &) const { AbstractCall("Get_SQLRel"); }

QString TClasse_Base::FiltroSQL(const QString &SQL) {
  return SQL.isEmpty() ? QStringLiteral(" WHERE") : SQL + QStringLiteral(" AND");
}
