/*
 * Passes reads and writes to the dataset by column index; without a column, reads come back empty
 * and writes throw.
 */
#include "platform/Field.h"

#include <QLocale>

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

}  // namespace plat
