// The service's event table (every event the app calls, and the status page's context) and the
// EventService the listener serves it with.
#pragma once

#include <memory>

#include "rest/event_table.hpp"
#include "services/event_context.hpp"

namespace orvane::services {

const rest::EventTable& ServiceEvents();
// A new EventContext over `env` for every request.
rest::EventService MakeEventService(std::shared_ptr<const ServiceEnvironment> env);

}  // namespace orvane::services
