/*
 * Lists the process's sockets through /proc and shuts down those that appeared after an earlier
 * listing. Callers take links() first and hand the result to shutDownNew() later.
 */
#include "db/Sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace plat::sockets {

namespace {

// The process's sockets, each as its link text ("socket:[inode]") by descriptor.
std::map<int, std::string> sockets() {
  std::map<int, std::string> found;
  DIR *dir = ::opendir("/proc/self/fd");
  if (!dir) return found;
  while (const dirent *e = ::readdir(dir)) {
    char *end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers.
    if (end == e->d_name || *end) continue;
    char link[64];
    const ssize_t n = ::readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    // readlink() adds no terminator; the size passed to it leaves room for this one.
    link[n] = 0;
    if (std::strncmp(link, "socket:", 7) == 0) found.emplace(static_cast<int>(fd), link);
  }
  ::closedir(dir);
  return found;
}

// The peer port of a connected TCP socket; 0 when it has none.
int peerPort(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port);
  return 0;
}

}  // namespace

int shutDownNew(const std::set<std::string> &before, int port) {
  int n = 0;
  for (const auto &[fd, link] : sockets()) {
    // Compared by inode text, not descriptor, because a closed descriptor's number is soon reused
    // by another socket.
    if (before.count(link)) continue;
    const int peer = peerPort(fd);
    // Peer 0 leaves out listening, unconnected and Unix sockets, even when `port` is 0.
    if (peer == 0 || (port != 0 && peer != port)) continue;
    // The descriptor stays open, so its owner can still close it without hitting a reused number.
    if (::shutdown(fd, SHUT_RDWR) == 0) ++n;
  }
  return n;
}

std::set<std::string> links() {
  std::set<std::string> links;
  for (auto &[fd, link] : sockets()) links.insert(std::move(link));
  return links;
}

}  // namespace plat::sockets
