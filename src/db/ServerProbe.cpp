#include "db/ServerProbe.h"

namespace plat {

ServerProbe::ServerProbe(std::function<void()> ask)
    : thread_([this, ask = std::move(ask)] {
        try {
          ask();
          answered_.store(true);
        } catch (const std::exception &) {
          // not answered: what failed is the caller's to find out, on its own connection
        }
        finished_.store(true);
      }) {}

ServerProbe::~ServerProbe() { thread_.join(); }

}  // namespace plat
