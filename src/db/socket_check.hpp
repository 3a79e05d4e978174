// Whether an idle database link's socket shows anything: one file for each platform.
#pragma once

#include <cstdint>

namespace orvane::db {

// Nothing to read and no hang-up on an idle link's socket: the server has neither closed it nor
// sent anything since its last reply. A failed check, or no socket, counts as not quiet.
bool SocketQuiet(std::uintptr_t socket);

}  // namespace orvane::db
