// Route resolution and dispatch: from a request path to one handler of the data module.
#pragma once

#include <string>
#include <string_view>

#include "rest/event_table.hpp"
#include "rest/request_flags.hpp"

namespace orvane::rest {

inline constexpr std::string_view kOkText = "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}";
inline constexpr std::string_view kPoolerOffMessage = "RESTPooler not active.";

struct RouteResolution {
  bool matched = false;
  std::string execution_path;
};

// ResolveRoute: matches the routing path against the module's events and contexts, adds the
// matched one's declared input parameters, path parameters and query items to the list.
RouteResolution ResolveRoute(const EventTable& layout, std::string_view routing_path,
                             RequestParams& params);

// The execution path ResolveRoute gives, from the path alone: nothing is added to any list.
std::string ExecutionPathOf(const EventTable& table, std::string_view routing_path);

// Whether the execution path names an event or context that needs authorization for the
// request kind (a path that names nothing needs it too).
bool NeedsAuthorization(const EventTable& layout, std::string_view execution_path,
                        RequestMethod kind);

// Whether the execution path names an event that stores something.
bool WritesData(const EventTable& table, std::string_view execution_path);

struct DispatchOutcome {
  int status = 200;
  std::string result;
  DataMode data_mode = DataMode::Raw;
  std::string content_type;
  bool found = false;  // an event or a context was found: the reply is complete
  bool context_answered = false;
  bool reserved = false;  // a reserved command name, not served
};

// RunRoute: runs the event or context the execution path names.
DispatchOutcome RunRoute(const EventTable& table, RequestContext& context,
                         std::string_view execution_path, RequestMethod kind, RequestParams& params,
                         const RequestFlags& flags, bool has_encode_strings_param);

bool IsReservedCommandName(std::string_view upper_method_name);

// True when a request for this target can be served without waiting: the status page, a path
// that names nothing, or an event marked quick. Anything doubtful answers false.
bool ServesQuickly(const EventTable& layout, std::string_view target);

}  // namespace orvane::rest
