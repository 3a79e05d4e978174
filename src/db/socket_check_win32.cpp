// The idle-link check on Windows: WSAPoll.
#include <winsock2.h>

#include "db/socket_check.hpp"

namespace orvane::db {

bool SocketQuiet(std::uintptr_t socket) {
  const SOCKET s = static_cast<SOCKET>(socket);
  if (s == INVALID_SOCKET) return false;
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  return WSAPoll(&p, 1, 0) == 0;
}

}  // namespace orvane::db
