#pragma once
// The in-memory dataset: the one class that holds rows anywhere in the program (the
// parameter table, the result of a query, the datasets of the entity classes).
//
// Structure: an ordered list of field definitions, added at run time; names are looked
// up without regard to letter case. Rows: records of one value per field, with a current
// record. Values are QVariants of the field's own type (a Decimal for NUMERIC/DECIMAL)
// or null. A dataset is not thread-safe; it belongs to the thread that fills it, and
// may be read from several threads only once nobody writes it.

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/Error.h"

class QLocale;

namespace plat {

class Field;

// A value or a name the dataset cannot take: a text that does not convert to its field's
// type, a field that does not exist, no current record.
class DatasetError : public Error {
 public:
  explicit DatasetError(const std::string &message, ErrorKind kind = ErrorKind::BadInput) : Error(kind, message) {}
};

enum class FieldType {
  Unknown,
  String,
  SmallInt,
  Integer,
  LargeInt,
  Boolean,
  Float,
  Single,
  BCD,
  FMTBcd,
  Date,
  Time,
  DateTime,
  Blob,
  Memo
};

// An exact decimal: unscaled * 10^-scale (NUMERIC and DECIMAL columns).
struct Decimal {
  std::int64_t unscaled = 0;
  int scale = 0;
  double toDouble() const;
  // Exact digits, trailing fractional zeros dropped, `decimalPoint` between the parts.
  QString toText(const QString &decimalPoint) const;
};

struct FieldDef {
  QString name;
  FieldType type = FieldType::Unknown;
  int size = 0;       // characters of a text field; 0 when the type has no size
  int precision = 0;  // digits of a BCD field
  int scale = 0;      // decimals of a BCD field
};

class Dataset {
 public:
  Dataset();
  virtual ~Dataset();
  Dataset(Dataset &&other) noexcept;
  Dataset &operator=(Dataset &&other) noexcept;
  Dataset(const Dataset &) = delete;
  Dataset &operator=(const Dataset &) = delete;

  QString name;                   // the component name
  bool aggregatesActive = false;  // aggregates switched on (client datasets)

  // Structure. clear() drops definitions, field objects and records; adding a
  // definition drops every record.
  void clear();
  void addFieldDef(FieldDef def);
  const std::vector<FieldDef> &fieldDefs() const { return defs_; }
  int fieldCount() const { return static_cast<int>(defs_.size()); }
  // Position of the field named `name` (case ignored), or -1.
  int findField(const QString &name) const;
  // Position of the field named `name`; throws DatasetError when there is none.
  int fieldIndex(const QString &name) const;

  // Rows. append() starts a new, all-null record and makes it current.
  void append();
  void reserve(std::size_t rows) { rows_.reserve(rows); }
  int recordCount() const { return static_cast<int>(rows_.size()); }
  bool isEmpty() const { return rows_.empty(); }

  // Navigation over the records; eof() is true past the last record and on no records.
  void first() { current_ = 0; }
  void next() { ++current_; }
  bool eof() const { return current_ >= rows_.size(); }
  void setRecNo(int index) { current_ = static_cast<std::size_t>(index); }
  int recNo() const { return static_cast<int>(current_); }
  void last() { current_ = rows_.empty() ? 0 : rows_.size() - 1; }

  // Values of the current record. Setters throw DatasetError when there is no current
  // record; getters of a record that does not exist read null.
  void setValue(int field, const QVariant &value);
  // Converts text to the field's type: numbers with the locale's decimal separator or
  // a dot, Booleans as true/false in any case; text longer than a text field's size is
  // refused. Throws DatasetError.
  void setText(int field, const QString &text);  // empty text nulls a non-text field
  const QVariant &value(int field) const;
  bool isNull(int field) const { return value(field).isNull(); }
  QString asText(int field) const;
  QString asText(int field, const QLocale &loc) const;
  std::int64_t asInteger(int field) const;
  double asFloat(int field) const;

  // The same, by field name (case ignored); throw DatasetError on an unknown name.
  const QVariant &value(const QString &name) const { return value(fieldIndex(name)); }
  QString asText(const QString &name) const { return asText(fieldIndex(name)); }
  std::int64_t asInteger(const QString &name) const { return asInteger(fieldIndex(name)); }

  // Field objects. A data field reads the column of the definition it was made from;
  // calculated and aggregate fields stand beside the columns.
  const std::vector<std::unique_ptr<Field>> &fields() const { return fields_; }
  Field *findFieldObject(const QString &name) const;
  // Throws DatasetError "Field 'NAME' not found".
  Field &fieldByName(const QString &name) const;
  // A typed field object for definition `def`, owned by the dataset.
  Field &createField(int def);
  Field &addField(std::unique_ptr<Field> field);
  // Makes a field object for every definition that has none.
  void createDefaultFields();
  // Refreshes the definitions from the dataset's source, when it has one (a plain
  // dataset has none: its definitions are what was added).
  virtual void updateFieldDefs() {}

  // Any value rendered as text the way query results are read as text: null as empty
  // text, numbers without grouping and with the locale's decimal separator, FLOAT in 15
  // significant digits of its single-precision value, dates as DD/MM/YYYY.
  static QString render(const QVariant &value, FieldType type, const QLocale &loc);

 private:
  void adoptFields();

  std::vector<FieldDef> defs_;
  std::vector<std::vector<QVariant>> rows_;
  std::size_t current_ = 0;
  std::vector<std::unique_ptr<Field>> fields_;
};

}  // namespace plat

// Held inside a QVariant without a heap allocation of its own.
Q_DECLARE_TYPEINFO(plat::Decimal, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(plat::Decimal)
