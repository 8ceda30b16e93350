/*
 * Gives access to one column of the dataset's current record through a column index. An index of
 * -1 means no column: reads give null or empty text, and setValue throws. makeField only picks the
 * class; Dataset::createField and addField then set the name and column and take ownership.
 */
#include "dataset/Field.h"

namespace plat {

QVariant Field::value() const {
  if (column_ < 0) return {};
  return dataset_->value(column_);
}

void Field::setValue(const QVariant &v) {
  if (column_ < 0) throw DatasetError(QStringLiteral("o campo '%1' não tem coluna").arg(fieldName).toStdString());
  dataset_->setValue(column_, v);
}

QString Field::asString() const {
  if (column_ < 0) return {};
  return dataset_->asText(column_);
}

std::unique_ptr<Field> makeField(Dataset &owner, FieldType type) {
  switch (type) {
    case FieldType::String: return std::make_unique<StringField>(owner);
    case FieldType::SmallInt: return std::make_unique<SmallintField>(owner);
    case FieldType::Integer: return std::make_unique<IntegerField>(owner);
    case FieldType::LargeInt: return std::make_unique<LargeintField>(owner);
    case FieldType::Boolean: return std::make_unique<BooleanField>(owner);
    case FieldType::Float: return std::make_unique<FloatField>(owner);
    case FieldType::Single: return std::make_unique<SingleField>(owner);
    case FieldType::BCD: return std::make_unique<BCDField>(owner);
    case FieldType::FMTBcd: return std::make_unique<FMTBCDField>(owner);
    case FieldType::Date: return std::make_unique<DateField>(owner);
    case FieldType::Time: return std::make_unique<TimeField>(owner);
    case FieldType::DateTime: return std::make_unique<DateTimeField>(owner);
    case FieldType::Blob: return std::make_unique<BlobField>(owner);
    case FieldType::Memo: return std::make_unique<MemoField>(owner);
    // Unknown is the one type that lands here now; a new FieldType without its own case would also
    // become a GenericField, with no error.
    default: return std::make_unique<GenericField>(owner);
  }
}

}  // namespace plat
