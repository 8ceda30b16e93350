/*
 * Fills a dataset by moving in the whole result of its source. The move also overwrites the name
 * and aggregates switch, so each path saves and restores them.
 */
#include "dataset/ClientDataset.h"

namespace plat {

void ClientDataset::replaceContents(Dataset &&contents) {
  const QString keepName = name;
  const bool keepAggregates = aggregatesActive;
  static_cast<Dataset &>(*this) = std::move(contents);
  name = keepName;
  aggregatesActive = keepAggregates;
}

void ClientDataset::updateFieldDefs() {
  if (active_ || !source_) return;
  const Dataset estrutura = source_(commandText, params);
  const QString keepName = name;
  const bool keepAggregates = aggregatesActive;
  clear();
  for (const FieldDef &def : estrutura.fieldDefs()) addFieldDef(def);
  name = keepName;
  aggregatesActive = keepAggregates;
}

void ClientDataset::open() {
  if (!source_) throw DatasetError("o conjunto de dados não tem conexão");
  // The source runs before anything is replaced, so if it throws, the earlier rows and fields
  // stay.
  replaceContents(source_(commandText, params));
  createDefaultFields();
  first();
  active_ = true;
}

void ClientDataset::close() {
  replaceContents(Dataset());
  active_ = false;
}

}  // namespace plat
