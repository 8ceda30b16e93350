#pragma once
// TTravaUnidade: one recalculation per unit and database at a time.
//
// Two jobs that rebuild the same unit at once would both write its rows and its daily
// snapshot; the second one is refused instead. The guard is an attachment of its own
// that carries a session variable naming the unit for as long as the job runs; the
// server drops it with the attachment, so a job that dies (SIGKILL included) leaves no
// lock behind. A job first marks its attachment, then looks for another attachment of
// the database marked for the same unit: of two jobs started together the later to look
// always sees the other, so two jobs never run on one unit; started at the very same
// moment, both may refuse.
//
// The server shows a user the attachments of that same user; every job of the system
// logs in with the same configured user.

#include <memory>

#include "db/ConnectionParams.h"

#include "base/Error.h"

namespace plat {
class Connection;
}  // namespace plat

// Another recalculation of the unit runs: this one was refused before it changed
// anything.
class UnidadeOcupada : public plat::Error {
 public:
  explicit UnidadeOcupada(const std::string &message) : plat::Error(plat::ErrorKind::Refused, message) {}
};

class TTravaUnidade {
 public:
  // Takes the guard for `unidade`. Throws UnidadeOcupada when another recalculation of
  // the unit is running, or the database's error.
  TTravaUnidade(const plat::ConnectionParams &params, int unidade);
  // Releases the guard (detaches); never throws.
  ~TTravaUnidade();
  // Takes the guard again on a new attachment, after a server restart dropped the first:
  // throws UnidadeOcupada when another recalculation of the unit started meanwhile.
  void Retoma();

 private:
  void Toma();
  plat::ConnectionParams params_;
  int unidade_;
  std::unique_ptr<plat::Connection> conn_;
};
