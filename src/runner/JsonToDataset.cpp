#include "runner/JsonToDataset.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cstring>
#include <vector>

#include "dataset/Dataset.h"
#include "runner/RunnerError.h"

namespace {

enum class Kind { String, Number, Boolean, Null, Nested };

struct Pair {
  QString key;
  Kind kind;
  QString text;
};

using Object = std::vector<Pair>;

// SAX handler that keeps member order, duplicate keys and the text of numbers. Accepts
// only an array of objects; values nested deeper than an object's members are skipped
// and read as empty text.
struct Collector : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Collector> {
  std::vector<Object> objects;
  int depth = 0;  // 1 inside the top array, 2 inside an element object
  QString pendingKey;
  bool ok = true;

  bool value(Kind kind, const QString &text) {
    if (depth == 1) return ok = false;  // an element that is not an object
    if (depth == 2) objects.back().push_back({pendingKey, kind, text});
    return true;
  }
  bool Null() { return value(Kind::Null, QStringLiteral("null")); }
  bool Bool(bool b) { return value(Kind::Boolean, b ? QStringLiteral("true") : QStringLiteral("false")); }
  bool RawNumber(const char *s, rapidjson::SizeType n, bool) {
    return value(Kind::Number, QString::fromUtf8(s, static_cast<qsizetype>(n)));
  }
  bool String(const char *s, rapidjson::SizeType n, bool) {
    return value(Kind::String, QString::fromUtf8(s, static_cast<qsizetype>(n)));
  }
  bool Key(const char *s, rapidjson::SizeType n, bool) {
    if (depth == 2) pendingKey = QString::fromUtf8(s, static_cast<qsizetype>(n));
    return true;
  }
  bool StartObject() {
    if (depth == 0) return ok = false;  // the root must be an array
    if (depth == 1) objects.emplace_back();
    if (depth == 2) value(Kind::Nested, QString());
    ++depth;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    return true;
  }
  bool StartArray() {
    if (depth == 1) return ok = false;  // an element that is not an object
    if (depth == 2) value(Kind::Nested, QString());
    ++depth;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth;
    return true;
  }
};

[[noreturn]] void fail() { throw RunnerError("Erro na função JsonToDataset."); }

plat::FieldDef fieldFor(const Pair &p) {
  plat::FieldDef def;
  def.name = p.key;
  if (p.text.startsWith(QLatin1Char('[')) && p.text.endsWith(QLatin1Char(']'))) {
    def.type = plat::FieldType::Blob;
  } else if (p.kind == Kind::Number) {
    def.type = plat::FieldType::Float;
  } else if (p.kind == Kind::Boolean) {
    def.type = plat::FieldType::Boolean;
  } else {
    def.type = plat::FieldType::String;
    def.size = static_cast<int>(p.text.size()) + 1;
  }
  return def;
}

}  // namespace

bool EJson(const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  if (utf8.size() != static_cast<qsizetype>(std::strlen(utf8.constData()))) return false;
  rapidjson::BaseReaderHandler<> ignora;
  rapidjson::Reader reader;
  rapidjson::StringStream stream(utf8.constData());
  return !reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(stream, ignora)
              .IsError();
}

void JsonToDataset(plat::Dataset &table, const QString &text) {
  if (text.isEmpty()) return;
  try {
    const QByteArray utf8 = text.toUtf8();
    Collector collector;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(utf8.constData());
    // Iterative: the reader's stack lives on the heap, so no nesting depth overflows it.
    const auto result =
        reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(stream, collector);
    if (result.IsError() || !collector.ok || collector.objects.empty()) fail();
    if (utf8.size() != static_cast<qsizetype>(std::strlen(utf8.constData()))) fail();  // NUL inside

    table.clear();
    for (const Pair &p : collector.objects.front()) {
      if (table.findField(p.key) >= 0) fail();  // a key repeated in the first object
      table.addFieldDef(fieldFor(p));
    }
    for (const Object &object : collector.objects) {
      table.append();
      for (const Pair &p : object) {
        const int field = table.findField(p.key);
        if (field < 0) fail();
        table.setText(field, p.text);
      }
    }
  } catch (const RunnerError &) {
    throw;
  } catch (const std::exception &) {
    fail();
  }
}
