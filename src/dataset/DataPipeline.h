#pragma once
// A report data pipeline: the list of fields a report reads from its data source.

#include <QStringList>

namespace plat {

class Dataset;

class DataPipeline {
 public:
  Dataset *dataSource = nullptr;  // not owned

  const QStringList &fieldNames() const { return fields_; }
  void FreeFields() { fields_.clear(); }
  // Rebuilds the list from the data source's field objects (its columns when it has
  // none yet); an empty list without a data source.
  void CreateDefaultFields();

 private:
  QStringList fields_;
};

}  // namespace plat
