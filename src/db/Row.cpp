/*
 * Looks a column up by scanning the names in order, so the first of two equal names is found.
 */
#include "db/Row.h"

#include "db/DbError.h"

namespace plat {

int Row::index(const QString &name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i].compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  }
  throw DbError(QStringLiteral("coluna %1 ausente do resultado").arg(name).toStdString(), 0, {}, ErrorKind::Internal);
}

}  // namespace plat
