#pragma once
// A client dataset: an in-memory dataset that fills itself by running its command text,
// with its parameters bound, on a connection (the lookup dataset of data-entry screens).

#include <QString>

#include "platform/Dataset.h"
#include "platform/SqlParams.h"

namespace plat {

class Connection;

class ClientDataset : public Dataset {
 public:
  // The connection must outlive the dataset's use of it.
  void setConnection(Connection *connection) { connection_ = connection; }

  QString commandText;
  SqlParamValues params;

  // Runs the command text and takes its structure and rows, with a field object per
  // column, positioned on the first row. Throws DbError, or DatasetError without a
  // connection. The name and the aggregates switch are kept.
  void open();
  // Drops the rows and the structure.
  void close();
  bool active() const { return active_; }

 private:
  // Replaces structure, fields and rows with those of `contents`, keeping the name and
  // the aggregates switch.
  void replaceContents(Dataset &&contents);

  Connection *connection_ = nullptr;
  bool active_ = false;
};

}  // namespace plat
