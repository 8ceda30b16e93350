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
#include <stdexcept>

namespace plat {
class Dataset;
}

// The abstract-call error: a class-level operation that the entity does not provide.
class EAbstractError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class TClasse_Base {
 public:
  virtual ~TClasse_Base() = default;

  // Class-level virtual operations, in slot order 0..4. The base versions are abstract.
  virtual void SetFieldsProperties(plat::Dataset &CDS) const;
  virtual void SetFieldProperty(plat::Dataset &CDS, const QString &strFieldName,
                                const QString &strLookupField) const;
  virtual void SetProviderFlags(plat::Dataset &sqlDS) const;
  virtual QString Get_SQL(const QString &SGBD, int TipoSQL) const;
  virtual QString Get_SQLRel(const QString &SGBD, const QVariant &Parametros) const;

  // " WHERE" for an empty text, otherwise the text followed by " AND".
  static QString FiltroSQL(const QString &SQL);

 protected:
  TClasse_Base() = default;
  TClasse_Base(const TClasse_Base &) = delete;
  TClasse_Base &operator=(const TClasse_Base &) = delete;
  [[noreturn]] static void AbstractCall(const char *operation);
};
