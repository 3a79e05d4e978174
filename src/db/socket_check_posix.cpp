// The idle-link check on POSIX systems: poll(2).
#include <poll.h>

#include "db/socket_check.hpp"

namespace orvane::db {

bool SocketQuiet(std::uintptr_t socket) {
  const int fd = static_cast<int>(socket);
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace orvane::db
