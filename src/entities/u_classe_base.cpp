/*
 * Gives entity classes a set of static dataset helpers, and default versions of the class-level
 * operations that throw until a derived class overrides them. The helpers keep no state and work
 * on what they are passed. ValidaCampo() has the longest path: it queries through an auxiliary
 * dataset, then fills or clears fields of the edited record and tells the user when the key is
 * unknown.
 */
#include "entities/u_classe_base.h"

#include <QStringList>

#include "dataset/ClientDataset.h"
#include "dataset/DataPipeline.h"
#include "dataset/Field.h"
#include "base/Text.h"
#include "dataset/UserInterface.h"

namespace {

const QString kAtencao = QStringLiteral("Atenção");
const QString kFormatoNumerico = QStringLiteral("#,0.00;-#,0.00");

// Cuts at every comma and trims blanks and control characters from both ends of each
// piece; the piece after the last comma is included and empty pieces stay.
QStringList Separa(const QString &lista) {
  // "ANO, NUMERO," gives "ANO", "NUMERO" and an empty piece. ValidaCampo() pairs pieces by
  // position, so dropping an empty one would shift those after it.
  QStringList partes;
  for (const QString &p : lista.split(QLatin1Char(','))) partes << plat::trimControl(p);
  return partes;
}

// Prepares a key value for binding. Null stays null and a text key becomes a string; an integer
// key is converted directly, then once more with its ends trimmed, before it is refused: "12"
// gives 12, "12A" throws DatasetError.
QVariant ValorDaChave(const QVariant &valor, bool inteiro) {
  if (valor.isNull()) return {};
  if (!inteiro) return valor.toString();
  bool ok = false;
  const qlonglong n = valor.toLongLong(&ok);
  if (!ok) {
    const qlonglong m = plat::trimControl(valor.toString()).toLongLong(&ok);
    if (!ok) {
      throw plat::DatasetError(
          QStringLiteral("'%1' não é um valor inteiro válido").arg(valor.toString()).toStdString());
    }
    return m;
  }
  return n;
}

}  // namespace

// It never returns, which is why the QString operations below have no return statement.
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

void TClasse_Base::AddFields(plat::Dataset &CDS) {
  // The definitions must be current first, since the default fields are created from them.
  CDS.updateFieldDefs();
  CDS.createDefaultFields();
}

void TClasse_Base::AddFieldsCalculated(plat::Dataset &CDS, const QString &FieldName, plat::FieldType FieldType,
                                       int Size) {
  if (CDS.findFieldObject(FieldName)) return;
  // The field types a calculated field may take; any other gets the generic class.
  bool tipado = false;
  switch (FieldType) {
    case plat::FieldType::String:
    case plat::FieldType::Integer:
    case plat::FieldType::Boolean:
    case plat::FieldType::Float:
    case plat::FieldType::BCD:
    case plat::FieldType::DateTime: tipado = true; break;
    default: break;
  }
  std::unique_ptr<plat::Field> f = plat::makeField(CDS, tipado ? FieldType : plat::FieldType::Unknown);
  f->componentName = CDS.name + FieldName;
  f->fieldName = FieldName;
  f->displayLabel = FieldName;
  f->calculated = true;
  f->fieldKind = plat::FieldKind::Calculated;
  // These tests use the requested type. FMTBcd is in neither this chain nor the switch above, so
  // such a field is generic and keeps the precision and format it was created with.
  if (FieldType == plat::FieldType::Float) {
    f->precision = 15;
    f->displayFormat = kFormatoNumerico;
  } else if (FieldType == plat::FieldType::BCD) {
    f->precision = 18;
    f->displayFormat = kFormatoNumerico;
  }
  if (Size > 0) f->size = Size;
  CDS.addField(std::move(f));
}

void TClasse_Base::AddFieldsAggregates(plat::Dataset &CDS, const QString &FieldName, const QString &Expressao,
                                       const QString &Mascara, bool ValorMonetario, int Precision) {
  if (CDS.findFieldObject(FieldName)) return;
  auto f = std::make_unique<plat::AggregateField>(CDS);
  f->componentName = CDS.name + FieldName;
  f->fieldName = FieldName;
  f->displayLabel = FieldName;
  f->precision = Precision;
  f->expression = Expressao;
  f->active = true;
  f->displayFormat = Mascara;
  f->defaultExpression = QStringLiteral("0");
  f->currency = ValorMonetario;
  CDS.addField(std::move(f));
  // Reached only when a field was added; the early return leaves the flag as it was.
  CDS.aggregatesActive = true;
}

void TClasse_Base::AddDisplayFormat(plat::Dataset &CDS, const QString &FieldName, const QString &Mask, bool Currency) {
  plat::Field &f = CDS.fieldByName(FieldName);
  switch (f.dataType()) {
    case plat::FieldType::Float:
    case plat::FieldType::BCD:
    case plat::FieldType::FMTBcd:
      f.displayFormat = Mask;
      f.currency = Currency;
      break;
    default: break;
  }
}

// A filled Campo is looked up and the result copied; an empty one clears the receiving fields
// without a query. Campo_Recebe pairs by position with the columns of Campo_Lookup, and Campo_PK
// with the letters of Tipo_PK. Whatever cdsAux had open is closed before the query, and it is
// closed again whether or not a row is found.
void TClasse_Base::ValidaCampo(const QString &Tabela, const QString &Campo_PK, const QString &Campo_Lookup,
                               const QString &Campo_Recebe, const QString &MsgErro, const QString &Tipo_PK,
                               plat::Field &Campo, plat::ClientDataset &cdsAux, const QString &Grid) {
  const bool listaRecebe = Campo_Recebe.contains(QLatin1Char(','));
  const bool listaChave = Campo_PK.contains(QLatin1Char(','));
  const QStringList recebe = listaRecebe ? Separa(Campo_Recebe) : QStringList();
  const QStringList chaves = listaChave ? Separa(Campo_PK) : QStringList();
  plat::Dataset &registro = Campo.dataset();

  if (!Campo.isNull() && !Campo.asString().isEmpty()) {
    QStringList condicoes;
    plat::SqlParamValues valores;
    if (listaChave) {
      // Keys "CD_UNIDADE,ANO" with types "TI" give CD_UNIDADE = :CHAVE0 AND ANO = :CHAVE1, the
      // second bound as an integer; a key without a letter is bound as text. Values come from the
      // record's own fields, and a null one matches no row, so the other keys must be filled
      // before this check.
      for (int n = 0; n < chaves.size(); ++n) {
        const QString parametro = QStringLiteral("CHAVE%1").arg(n);
        condicoes << chaves[n] + QStringLiteral(" = :") + parametro;
        const bool inteiro = n < Tipo_PK.size() && Tipo_PK[n] == QLatin1Char('I');
        valores.set(parametro, ValorDaChave(registro.fieldByName(chaves[n]).value(), inteiro));
      }
    } else {
      condicoes << Campo_PK + QStringLiteral(" = :CHAVE0");
      // With a single key the value is Campo's own, whatever name Campo_PK gives, and Tipo_PK must
      // be exactly "I" for an integer.
      valores.set(QStringLiteral("CHAVE0"), ValorDaChave(Campo.value(), Tipo_PK == QStringLiteral("I")));
    }
    cdsAux.close();
    cdsAux.commandText = QStringLiteral("SELECT ") + Campo_Lookup + QStringLiteral(" FROM ") + Tabela +
                         QStringLiteral(" WHERE ") + condicoes.join(QStringLiteral(" AND "));
    cdsAux.params = valores;
    cdsAux.open();

    if (cdsAux.isEmpty()) {
      cdsAux.close();
      plat::userInterface().messageBox(MsgErro, kAtencao, plat::MessageIcon::Warning);
      // Grid "S" skips the focus move; the message and the clearing of the key happen either way.
      if (Grid != QStringLiteral("S")) {
        try {
          plat::userInterface().focusField(Campo);
        } catch (...) {
          // Focus is a courtesy: a control that cannot take it changes nothing.
        }
      }
      Campo.clear();
      return;
    }
    if (listaRecebe) {
      for (int n = 0; n < recebe.size(); ++n) {
        // A name the record lacks is skipped without shifting the rest; each one found needs a
        // query column at the same position.
        if (plat::Field *destino = registro.findFieldObject(recebe[n])) {
          destino->setValue(cdsAux.fields().at(static_cast<std::size_t>(n))->value());
        }
      }
    } else if (plat::Field *destino = registro.findFieldObject(Campo_Recebe)) {
      destino->setValue(cdsAux.fieldByName(Campo_Lookup).value());
    }
    cdsAux.close();
    return;
  }

  if (listaRecebe) {
    for (const QString &nome : recebe) {
      if (plat::Field *destino = registro.findFieldObject(nome)) destino->clear();
    }
  } else if (!Campo_Recebe.isEmpty()) {
    if (plat::Field *destino = registro.findFieldObject(Campo_Recebe)) destino->clear();
  }
  // Turns an empty string into null, so an empty key has one form; a field already null is not
  // touched.
  if (!Campo.isNull() && Campo.asString().isEmpty()) Campo.clear();
}

void TClasse_Base::Tratar_Erro(const QString &Msg) {
  plat::userInterface().messageBox(Msg, kAtencao, plat::MessageIcon::Error);
}

QString TClasse_Base::FiltroSQL(const QString &SQL) {
  // Any non-empty text is taken to contain a WHERE already, so the caller can append its next
  // condition directly.
  return SQL.isEmpty() ? QStringLiteral(" WHERE") : SQL + QStringLiteral(" AND");
}

void TClasse_Base::AddFields_DBPipeline(plat::DataPipeline &DBPipe) {
  // Clearing first keeps fields the data source no longer has out of the new list.
  DBPipe.FreeFields();
  DBPipe.CreateDefaultFields();
}
