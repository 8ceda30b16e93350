#pragma once
// TClasse_Base: the root of the stateless entity classes (one per table of the launching
// system). An entity class has no data and is never instantiated by its users: each
// class has one immutable instance, reached through Classe(), that stands for the class
// itself, so the five class-level virtual operations dispatch on the entity's own
// versions when called through a TClasse_Base reference.
//
// Thread rule: the class objects are immutable and may be used from any thread; the
// operations that take a dataset change only that dataset.

#include <QString>
#include <QVariant>

#include "base/Error.h"
#include <stdexcept>

#include "dataset/Dataset.h"

namespace plat {
class ClientDataset;
class DataPipeline;
class Field;
}  // namespace plat

// The abstract-call error: a class-level operation that the entity does not provide.
class EAbstractError : public plat::Error {
 public:
  explicit EAbstractError(const std::string &message) : plat::Error(plat::ErrorKind::Internal, message) {}
};

class TClasse_Base {
 public:
  virtual ~TClasse_Base() = default;

  // Class-level virtual operations, in slot order 0..4. The base versions are abstract.
  virtual void SetFieldsProperties(plat::Dataset &CDS) const;
  virtual void SetFieldProperty(plat::Dataset &CDS, const QString &strFieldName, const QString &strLookupField) const;
  virtual void SetProviderFlags(plat::Dataset &sqlDS) const;
  virtual QString Get_SQL(const QString &SGBD, int TipoSQL) const;
  virtual QString Get_SQLRel(const QString &SGBD, const QVariant &Parametros) const;

  // Dataset operations shared by every entity.

  // Refreshes the field definitions (an error there reaches the caller) and creates a
  // field object for every definition that has none.
  static void AddFields(plat::Dataset &CDS);
  // A calculated field of the class FieldType names, unless the dataset has a field of
  // that name already. Floats get precision 15 and BCDs 18, both the display format
  // "#,0.00;-#,0.00"; Size above 0 sets the size.
  static void AddFieldsCalculated(plat::Dataset &CDS, const QString &FieldName, plat::FieldType FieldType, int Size);
  // An active aggregate field (default expression "0"), unless the name exists, and the
  // dataset's aggregates switched on. ValorMonetario marks the aggregate as currency.
  static void AddFieldsAggregates(plat::Dataset &CDS, const QString &FieldName, const QString &Expressao,
                                  const QString &Mascara, bool ValorMonetario, int Precision);
  // Display format and currency flag of a float or BCD field; other types unchanged. A
  // name the dataset lacks raises the field-not-found error.
  static void AddDisplayFormat(plat::Dataset &CDS, const QString &FieldName, const QString &Mask, bool Currency);
  // Checks the key typed into Campo against Tabela and copies the looked-up values into
  // the edited record (see the definition for the rules). Key values are bound as
  // parameters, as integers for type letter "I" and as text otherwise. Runs on the UI
  // thread: it may show a message box and move the focus.
  static void ValidaCampo(const QString &Tabela, const QString &Campo_PK, const QString &Campo_Lookup,
                          const QString &Campo_Recebe, const QString &MsgErro, const QString &Tipo_PK,
                          plat::Field &Campo, plat::ClientDataset &cdsAux, const QString &Grid);
  // A modal error message box captioned "Atenção".
  static void Tratar_Erro(const QString &Msg);
  // " WHERE" for an empty text, otherwise the text followed by " AND".
  static QString FiltroSQL(const QString &SQL);
  // Rebuilds the pipeline's field list from its data source's current fields.
  static void AddFields_DBPipeline(plat::DataPipeline &DBPipe);

 protected:
  TClasse_Base() = default;
  TClasse_Base(const TClasse_Base &) = delete;
  TClasse_Base &operator=(const TClasse_Base &) = delete;
  [[noreturn]] static void AbstractCall(const char *operation);
};
