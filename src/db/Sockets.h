#pragma once
// The process's own TCP sockets, as /proc/self/fd shows them: what the watchdog needs to
// cut a login that a server stalls in the middle of, without touching any socket that
// existed before that login began.
//
// Thread rule: any thread.

#include <set>
#include <string>

namespace plat::sockets {

// The link text ("socket:[inode]") of every socket the process holds now.
std::set<std::string> links();

// Shuts down, both ways, every socket not among `before` whose peer is on `port` (0:
// any TCP peer): a login blocked reading from one fails at once, and the client
// library then closes it as after any broken exchange. Returns how many.
int shutDownNew(const std::set<std::string> &before, int port);

}  // namespace plat::sockets
