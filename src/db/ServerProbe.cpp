#include "db/ServerProbe.h"

#include "db/Connection.h"

namespace plat {

ServerProbe::ServerProbe(ConnectionParams params)
    : thread_([this, params = std::move(params)] {
        try {
          Connection probe(params);
          probe.query(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
          answered_.store(true);
        } catch (const std::exception &) {
          // not answered: what failed is the caller's to find out, on its own connection
        }
        finished_.store(true);
      }) {}

ServerProbe::~ServerProbe() { thread_.join(); }

}  // namespace plat
