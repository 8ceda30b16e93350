/*
 * Takes a snapshot of a data source's field names; later changes there show only after
 * CreateDefaultFields runs again.
 */
#include "dataset/DataPipeline.h"

#include "dataset/Field.h"

namespace plat {

void DataPipeline::CreateDefaultFields() {
  fields_.clear();
  if (!dataSource) return;
  if (!dataSource->fields().empty()) {
    for (const auto &f : dataSource->fields()) fields_ << f->fieldName;
  } else {
    for (const auto &d : dataSource->fieldDefs()) fields_ << d.name;
  }
}

}  // namespace plat
