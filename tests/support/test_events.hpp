// An event table of test events, to drive the REST layer without the business services.
#pragma once

#include <string>

#include "rest/event_table.hpp"

namespace orvane::test {

// Lists the parameters a handler received, one per line: NAME|direction|text.
std::string Describe(const rest::RequestParams& params);

// Events: getClientes (lists its parameters), env42, envArray, envInOut, rawOut, binOut, empty,
// boom, boomEnv, missing, slow, store (marked as writing), stream (size and FNV-1a hash of the
// parameter named by "name");
// contexts Pagina and Quebrada.
const rest::EventTable& TestEvents();
// Serves TestEvents with a plain request context.
rest::EventService TestEventService();

}  // namespace orvane::test
