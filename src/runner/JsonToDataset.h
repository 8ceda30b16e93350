#pragma once
// The loader of the job parameter package: a JSON array of objects into a dataset.
//
// The first object fixes the fields, in its order: a text that starts with "[" and ends
// with "]" makes a binary large object field; a number a floating-point field; true or
// false a Boolean field; anything else (string, null as the text "null", a nested array
// or object as empty text) a text field sized to its text plus one. Every object then
// becomes a record, in array order; the last one is left current. A later text longer
// than its field is refused.
//
// Empty text returns at once and leaves the table as it was. Any failure throws a
// RunnerError whose message is exactly "Erro na função JsonToDataset.". The parse keeps
// its stack on the heap: no nesting, however deep, overflows the thread's stack.

#include <QString>

namespace plat {
class Dataset;
}

void JsonToDataset(plat::Dataset &table, const QString &text);

// True when `text` is one well-formed JSON value (of any shape). Any depth.
bool EJson(const QString &text);
