/*
 * Fills an in-memory dataset by running its own query and empties it again, carrying the name and
 * aggregates switch across the replaced contents.
 */
#include "platform/ClientDataset.h"

#include "platform/Connection.h"

namespace plat {

void ClientDataset::open() {
  if (!connection_) throw DatasetError("o conjunto de dados não tem conexão");
  // Runs before the dataset changes, so a failing query leaves the old rows.
  Dataset result = connection_->query(commandText, params);
  const QString keepName = name;
  const bool keepAggregates = aggregatesActive;
  static_cast<Dataset &>(*this) = std::move(result);
  name = keepName;
  aggregatesActive = keepAggregates;
  createDefaultFields();
  first();
  active_ = true;
}

void ClientDataset::close() {
  const QString keepName = name;
  const bool keepAggregates = aggregatesActive;
  clear();
  name = keepName;
  aggregatesActive = keepAggregates;
  active_ = false;
}

}  // namespace plat
