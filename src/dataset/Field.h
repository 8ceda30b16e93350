#pragma once
// Field objects of an in-memory dataset: the typed view of one column (data fields), or a
// calculated or aggregate field beside the columns, with the display and editing
// properties that screens read (labels, masks, formats, constraints, provider flags).
//
// A field is owned by its dataset and lives as long as it; data fields read and write
// the dataset's current record. Not thread-safe (the dataset's rule applies).

#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>

#include "dataset/Dataset.h"

namespace plat {

enum class FieldKind { Data, Calculated, Aggregate };

// Provider flags: how a field takes part in writing changes back.
enum ProviderFlag : std::uint8_t { pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfHidden = 8 };
using ProviderFlags = std::uint8_t;

class Field {
 public:
  Field(Dataset &owner, FieldType type) : dataset_(&owner), dataType_(type) {}
  virtual ~Field() = default;
  Field(const Field &) = delete;
  Field &operator=(const Field &) = delete;

  // The name of the field class ("TStringField", "TFloatField", "TField", ...).
  virtual const char *className() const = 0;

  Dataset &dataset() const { return *dataset_; }
  FieldType dataType() const { return dataType_; }

  QString componentName;
  QString fieldName;
  QString displayLabel;
  QString editMask;
  QString displayFormat;
  QString customConstraint;
  QString constraintErrorMessage;
  QString defaultExpression;
  bool required = false;
  bool currency = false;
  bool calculated = false;
  FieldKind fieldKind = FieldKind::Data;
  int size = 0;
  int precision = 0;
  ProviderFlags providerFlags = pfInUpdate | pfInWhere;

  // The value in the current record (null for fields without a column).
  QVariant value() const;
  void setValue(const QVariant &v);
  bool isNull() const { return value().isNull(); }
  QString asString() const;
  void clear() { setValue(QVariant()); }

  // The column this field reads, or -1 (calculated and aggregate fields).
  int column() const { return column_; }

 private:
  friend class Dataset;
  Dataset *dataset_;  // re-pointed when the dataset moves
  FieldType dataType_;
  int column_ = -1;
};

#define URE_FIELD_CLASS(Name, Type, ClassName)                       \
  class Name : public Field {                                        \
   public:                                                           \
    explicit Name(Dataset &owner) : Field(owner, FieldType::Type) {} \
    const char *className() const override { return ClassName; }     \
  };

URE_FIELD_CLASS(StringField, String, "TStringField")
URE_FIELD_CLASS(SmallintField, SmallInt, "TSmallintField")
URE_FIELD_CLASS(IntegerField, Integer, "TIntegerField")
URE_FIELD_CLASS(LargeintField, LargeInt, "TLargeintField")
URE_FIELD_CLASS(BooleanField, Boolean, "TBooleanField")
URE_FIELD_CLASS(FloatField, Float, "TFloatField")
URE_FIELD_CLASS(SingleField, Single, "TSingleField")
URE_FIELD_CLASS(BCDField, BCD, "TBCDField")
URE_FIELD_CLASS(FMTBCDField, FMTBcd, "TFMTBCDField")
URE_FIELD_CLASS(DateField, Date, "TDateField")
URE_FIELD_CLASS(TimeField, Time, "TTimeField")
URE_FIELD_CLASS(DateTimeField, DateTime, "TDateTimeField")
URE_FIELD_CLASS(BlobField, Blob, "TBlobField")
URE_FIELD_CLASS(MemoField, Memo, "TMemoField")
#undef URE_FIELD_CLASS

// The generic field class: no data type of its own.
class GenericField : public Field {
 public:
  explicit GenericField(Dataset &owner) : Field(owner, FieldType::Unknown) {}
  const char *className() const override { return "TField"; }
};

// A field whose value is an aggregate expression over the dataset's records.
class AggregateField : public Field {
 public:
  explicit AggregateField(Dataset &owner) : Field(owner, FieldType::Unknown) { fieldKind = FieldKind::Aggregate; }
  const char *className() const override { return "TAggregateField"; }
  QString expression;
  bool active = false;
};

// A new field object of the class that stands for `type` (the generic class for a type
// without one), not yet attached to `owner`.
std::unique_ptr<Field> makeField(Dataset &owner, FieldType type);

}  // namespace plat
