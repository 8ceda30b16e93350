#pragma once
// A client dataset: an in-memory dataset that fills itself by running its command text,
// with its parameters bound, through its source (the lookup dataset of data-entry
// screens). The source is any function that runs a query: a connection's query, bound
// by whoever owns the connection, so this layer does not know the database's.

#include <QString>
#include <functional>

#include "dataset/Dataset.h"
#include "base/SqlParams.h"

namespace plat {

class ClientDataset : public Dataset {
 public:
  // Runs `sql` with `params` bound and returns the rows (e.g. Connection::query).
  using Source = std::function<Dataset(const QString &sql, const SqlParamValues &params)>;

  // What the source uses must outlive the dataset's use of it. An empty source: none.
  void setSource(Source source) { source_ = std::move(source); }

  QString commandText;
  SqlParamValues params;

  // Runs the command text and takes its structure and rows, with a field object per
  // column, positioned on the first row. Throws what the source throws, or DatasetError
  // without a source. The name and the aggregates switch are kept.
  void open();
  // Drops the rows and the structure.
  void close();
  // Closed, with a source: takes the structure of the command text's result (the rows
  // are not kept). Open: the definitions are those of the rows already. Throws what the
  // source throws.
  void updateFieldDefs() override;
  bool active() const { return active_; }

 private:
  // Replaces structure, fields and rows with those of `contents`, keeping the name and
  // the aggregates switch.
  void replaceContents(Dataset &&contents);

  Source source_;
  bool active_ = false;
};

}  // namespace plat
