#pragma once
// The runner's error: a failure of the job flow that is not the database's or the job's
// own (a package that does not load, a missing or malformed key in it). Always bad input.
#include "base/Error.h"

class RunnerError : public plat::Error {
 public:
  explicit RunnerError(const std::string &message) : plat::Error(plat::ErrorKind::BadInput, message) {}
};
