/*
 * Holds rows as vectors of QVariant, one slot per definition, and converts those values to and
 * from text and numbers. Definitions come first, since adding one drops the rows; append then
 * opens a null record for setValue or setText to fill. The typed getters read through value(), so
 * with no current record they give empty text or zero. Field objects point back to their dataset
 * and keep a column index, so both move operations must re-point them.
 */
#include "dataset/Dataset.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>

#include "dataset/Field.h"
#include "base/Decimal.h"
#include "base/RegionalFormat.h"

namespace plat {
namespace {

// One static null outlives the call, so value() can return a reference even when there is no
// record.
const QVariant &nullValue() {
  static const QVariant v;
  return v;
}

[[noreturn]] void conversionError(const QString &text, const char *what) {
  throw DatasetError(QStringLiteral("'%1' não é um valor %2 válido").arg(text, QString::fromUtf8(what)).toStdString());
}

}  // namespace

// Unscaled 12345 with scale 2 is 12345 / 100 = 123.45.
double Decimal::toDouble() const { return static_cast<double>(unscaled) / static_cast<double>(pow10(scale)); }

QString Decimal::toText(const QString &decimalPoint) const {
  return QString::fromLatin1(scaledText(unscaled, scale).c_str()).replace(QLatin1Char('.'), decimalPoint);
}

Dataset::Dataset() = default;
Dataset::~Dataset() = default;

Dataset::Dataset(Dataset &&other) noexcept
    : name(std::move(other.name)),
      aggregatesActive(other.aggregatesActive),
      defs_(std::move(other.defs_)),
      rows_(std::move(other.rows_)),
      current_(other.current_),
      fields_(std::move(other.fields_)) {
  adoptFields();
}

Dataset &Dataset::operator=(Dataset &&other) noexcept {
  if (this == &other) return *this;
  name = std::move(other.name);
  aggregatesActive = other.aggregatesActive;
  defs_ = std::move(other.defs_);
  rows_ = std::move(other.rows_);
  current_ = other.current_;
  fields_ = std::move(other.fields_);
  adoptFields();
  return *this;
}

void Dataset::adoptFields() {
  for (auto &f : fields_) f->dataset_ = this;
}

// The name and the aggregates switch are left as they are.
void Dataset::clear() {
  fields_.clear();
  defs_.clear();
  rows_.clear();
  current_ = 0;
}

void Dataset::addFieldDef(FieldDef def) {
  // Rows were sized for the old definitions and would have no slot for the new column.
  rows_.clear();
  current_ = 0;
  defs_.push_back(std::move(def));
}

int Dataset::findField(const QString &name) const {
  for (std::size_t i = 0; i < defs_.size(); ++i) {
    if (defs_[i].name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  }
  return -1;
}

int Dataset::fieldIndex(const QString &name) const {
  const int i = findField(name);
  if (i < 0) throw DatasetError(QStringLiteral("Campo '%1' não encontrado").arg(name).toStdString());
  return i;
}

void Dataset::append() {
  rows_.emplace_back(defs_.size());
  current_ = rows_.size() - 1;
}

void Dataset::setValue(int field, const QVariant &value) {
  if (eof()) throw DatasetError("não há registro corrente");
  // A negative index becomes a huge size_t, so at() throws std::out_of_range, not DatasetError.
  rows_[current_].at(static_cast<std::size_t>(field)) = value;
}

// The text is converted in full before setValue runs, so a refused text leaves the old value in
// place.
void Dataset::setText(int field, const QString &text) {
  const FieldDef &def = defs_.at(static_cast<std::size_t>(field));
  const bool textual = def.type == FieldType::String || def.type == FieldType::Memo || def.type == FieldType::Blob;
  if (text.isEmpty() && !textual) {  // empty text clears a field of any other type
    setValue(field, QVariant());
    return;
  }
  QVariant v;
  switch (def.type) {
    case FieldType::String:
      // A size of 0 sets no limit. QString counts UTF-16 units, so a character outside the basic
      // plane counts as two.
      if (def.size > 0 && text.size() > def.size) {
        throw DatasetError(
            QStringLiteral("o texto para o campo '%1' excede %2 caracteres").arg(def.name).arg(def.size).toStdString());
      }
      v = text;
      break;
    case FieldType::Memo:
    case FieldType::Blob: v = text; break;
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::BCD:
    case FieldType::FMTBcd: {
      const auto n = parseNumber(text);
      if (!n) conversionError(text, "numérico");
      v = *n;
      break;
    }
    // All three integer types are stored as qlonglong. Surrounding spaces are accepted, but a text
    // with a fraction, such as 1.0, is refused.
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt: {
      bool ok = false;
      const qlonglong n = text.trimmed().toLongLong(&ok);
      if (!ok) conversionError(text, "inteiro");
      v = n;
      break;
    }
    case FieldType::Boolean:
      if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) {
        v = true;
      } else if (text.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0) {
        v = false;
      } else {
        conversionError(text, "lógico");
      }
      break;
    // Date, time and unknown types keep the text as a QString, which render returns unchanged.
    default: v = text;
  }
  setValue(field, v);
}

Field *Dataset::findFieldObject(const QString &name) const {
  for (const auto &f : fields_) {
    if (f->fieldName.compare(name, Qt::CaseInsensitive) == 0) return f.get();
  }
  return nullptr;
}

Field &Dataset::fieldByName(const QString &name) const {
  Field *f = findFieldObject(name);
  if (!f) throw DatasetError(QStringLiteral("Campo '%1' não encontrado").arg(name).toStdString());
  return *f;
}

Field &Dataset::createField(int def) {
  const FieldDef &d = defs_.at(static_cast<std::size_t>(def));
  std::unique_ptr<Field> f = makeField(*this, d.type);
  f->fieldName = d.name;
  f->displayLabel = d.name;
  f->componentName = name + d.name;
  // For BCD types the field's size carries the decimals: precision 15 and scale 2 give size 2.
  f->size = d.type == FieldType::BCD || d.type == FieldType::FMTBcd ? d.scale : d.size;
  f->precision = d.precision;
  // Set before addField, which looks a column up by name only while this is negative; with
  // duplicate names that lookup would find the first column.
  f->column_ = def;
  return addField(std::move(f));
}

Field &Dataset::addField(std::unique_ptr<Field> field) {
  field->dataset_ = this;
  // Calculated and aggregate fields stay at -1 even when a column has the same name; so does a
  // data field whose name matches no column.
  if (field->column_ < 0 && field->fieldKind == FieldKind::Data) field->column_ = findField(field->fieldName);
  fields_.push_back(std::move(field));
  return *fields_.back();
}

void Dataset::createDefaultFields() {
  for (int i = 0; i < fieldCount(); ++i) {
    // Names are compared without case, so of two columns with the same name only the first gets a
    // field object.
    if (!findFieldObject(defs_[static_cast<std::size_t>(i)].name)) createField(i);
  }
}

const QVariant &Dataset::value(int field) const {
  if (current_ >= rows_.size()) return nullValue();
  return rows_[current_].at(static_cast<std::size_t>(field));
}

// The variant's own type picks the format; the field type matters only for a Double held in a
// Single field.
QString Dataset::render(const QVariant &v, FieldType type, const QLocale &loc) {
  if (v.isNull()) return {};
  if (v.canConvert<Decimal>() && v.userType() == qMetaTypeId<Decimal>()) {
    return v.value<Decimal>().toText(loc.decimalPoint());
  }
  switch (v.typeId()) {
    case QMetaType::Double:
      if (type == FieldType::Single) {
        // Narrowing to float first shows the value single precision really holds: 0.1 reads as
        // 0.100000001490116.
        return formatGeneral(static_cast<double>(static_cast<float>(v.toDouble())), loc);
      }
      return formatGeneral(v.toDouble(), loc);
    case QMetaType::Float: return formatGeneral(static_cast<double>(v.toFloat()), loc);
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDate: return formatDate(v.toDate(), loc);
    case QMetaType::QTime: return formatTime(v.toTime(), loc);
    case QMetaType::QDateTime: {
      const QDateTime dt = v.toDateTime();
      return formatDate(dt.date(), loc) + QLatin1Char(' ') + formatTime(dt.time(), loc);
    }
    case QMetaType::QByteArray: return QString::fromLatin1(v.toByteArray());
    default: return v.toString();
  }
}

QString Dataset::asText(int field) const { return asText(field, QLocale()); }

QString Dataset::asText(int field, const QLocale &loc) const {
  return render(value(field), defs_.at(static_cast<std::size_t>(field)).type, loc);
}

// Never rounds: a value with a fraction throws, and null gives 0.
std::int64_t Dataset::asInteger(int field) const {
  const QVariant &v = value(field);
  if (v.isNull()) return 0;
  if (v.userType() == qMetaTypeId<Decimal>()) {
    const Decimal d = v.value<Decimal>();
    // A negative scale adds zeros: unscaled 12 with scale -2 is 12 * 100 = 1200.
    if (d.scale <= 0) return static_cast<std::int64_t>(d.unscaled * pow10(-d.scale));
    // With scale 2, unscaled 1200 leaves no remainder and gives 12, while 1250 leaves 50 and
    // throws.
    if (d.unscaled % pow10(d.scale) != 0) conversionError(asText(field), "inteiro");
    return static_cast<std::int64_t>(d.unscaled / pow10(d.scale));
  }
  switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = v.toDouble();
      // NaN fails the first test, since it equals nothing; infinity fails the second. The limit
      // sits just under 2^63, beyond which the cast would be undefined.
      if (d != std::trunc(d) || std::fabs(d) > 9.2e18) conversionError(asText(field), "inteiro");
      return static_cast<std::int64_t>(d);
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt: return v.toLongLong();
    default: {
      const QString text = asText(field);
      bool ok = false;
      const qlonglong n = text.trimmed().toLongLong(&ok);
      if (!ok) conversionError(text, "inteiro");
      return n;
    }
  }
}

double Dataset::asFloat(int field) const {
  const QVariant &v = value(field);
  if (v.isNull()) return 0.0;
  if (v.userType() == qMetaTypeId<Decimal>()) return v.value<Decimal>().toDouble();
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (ok) return d;
  // QVariant reads text with a dot only, so "1.5" has already returned above; parseNumber gets the
  // texts that failed, such as those with a decimal comma.
  const auto n = parseNumber(v.toString());
  if (!n) conversionError(v.toString(), "numérico");
  return *n;
}

}  // namespace plat
