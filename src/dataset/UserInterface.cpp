/*
 * Keeps one process-wide interface pointer; install before first use, and pass the returned
 * pointer back to restore the previous one.
 */
#include "dataset/UserInterface.h"

#include <stdexcept>

namespace plat {
namespace {
UserInterface *installed = nullptr;
}

UserInterface &userInterface() {
  if (!installed) throw std::logic_error("nenhuma interface com o usuário foi instalada");
  return *installed;
}

UserInterface *setUserInterface(UserInterface *ui) {
  UserInterface *old = installed;
  installed = ui;
  return old;
}

}  // namespace plat
