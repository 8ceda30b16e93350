#pragma once
// The runner's error: a failure of the job flow that is not the database's or the job's
// own (a package that does not load, a missing key in it).
#include <stdexcept>

class RunnerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
