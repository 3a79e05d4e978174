// Route resolution and dispatch of requests to server events and contexts, over the table's
// route index: find the route, check it, run it.
#include "rest/dispatch.hpp"

#include <array>

#include "rest/errors.hpp"
#include "rest/protocol/text.hpp"
#include "rest/route_index.hpp"

namespace orvane::rest {
namespace {

// Takes a request from its raw path to a reply in two stages over one shared RouteIndex.
// ResolveRoute cleans the path, finds its route and fills the parameters from path and query.
// RunRoute then takes the execution path, refuses reserved command names and tries events before
// contexts. RunEvent and RunContext check the method, merge the declared parameters, call the
// handler and turn its exceptions into reply text. NeedsAuthorization and WritesData only answer
// questions about a route; RunRoute does not consult them, so that is left to its caller.
constexpr std::array<std::string_view, 19> kReservedNames = {"GETPOOLERLIST",
                                                             "GETSERVEREVENTSLIST",
                                                             "ECHOPOOLER",
                                                             "EXECUTECOMMANDPUREJSON",
                                                             "EXECUTECOMMANDPUREJSONTB",
                                                             "EXECUTECOMMANDJSON",
                                                             "EXECUTECOMMANDJSONTB",
                                                             "APPLYUPDATES",
                                                             "APPLYUPDATESTB",
                                                             "APPLYUPDATES_MASSIVECACHE",
                                                             "APPLYUPDATES_MASSIVECACHETB",
                                                             "PROCESSMASSIVESQLCACHE",
                                                             "GETTABLENAMES",
                                                             "GETFIELDNAMES",
                                                             "GETKEYFIELDNAMES",
                                                             "INSERTMYSQLRETURNID_PARAMS",
                                                             "INSERTMYSQLRETURNID",
                                                             "OPENDATASETS",
                                                             "GETEVENTS"};

// The path as routing compares it (no trailing "/" or "?", no doubled "/"; "/" when nothing is
// left), and the query after the first "?" without its leading "/" and "?".
struct RoutingPath {
  std::string path, query;
};

// "//a//b/?/x=1" gives path "/a/b" and query "x=1". Only the first "?" splits; later ones stay in
// the query.
RoutingPath CleanRoutingPath(std::string_view routing_path) {
  size_t q = routing_path.find('?');
  std::string_view path = routing_path.substr(0, q);
  std::string_view query = q == std::string_view::npos ? "" : routing_path.substr(q + 1);
  while (!path.empty() && (path.back() == '/' || path.back() == '?')) path.remove_suffix(1);
  while (!query.empty() && (query.front() == '/' || query.front() == '?')) query.remove_prefix(1);
  RoutingPath out;
  // "//" becomes "/" until none is left: every run of slashes is one.
  for (char c : path)
    if (c != '/' || out.path.empty() || out.path.back() != '/') out.path.push_back(c);
  if (out.path.empty()) out.path.push_back('/');
  out.query = std::string(query);
  return out;
}

// A parameter that already holds a value keeps it; only a null one is filled. The order of calls
// therefore decides which source wins.
void AddOrFill(RequestParams& params, std::string_view name, std::string_view value) {
  RequestParam* p = params.Find(name);
  if (!p) {
    RequestParam& n = params.AddNew(name);
    n.SetDirection(ParamDirection::In);
    n.SetValue(value, n.Encoded());
  } else if (p->IsNull()) {
    p->SetValue(value, p->Encoded());
  }
}

void ApplyMatch(const std::vector<RequestParam>& declarations, std::string_view path_params,
                std::string_view query, RequestParams& params) {
  // Declared parameters go in first, as copies, so that the path and query values below fill them
  // with their declared encoding instead of adding bare ones. Path pieces come before the query
  // and so take precedence over it.
  for (const RequestParam& decl : declarations) {
    if (decl.Direction() == ParamDirection::Out) continue;
    if (!params.Find(decl.Name())) params.Add(std::make_unique<RequestParam>(decl));
  }
  if (!path_params.empty()) {
    SplitEach(path_params, '/', [&](std::string_view piece, int index) {
      AddOrFill(params, std::to_string(index), piece);
    });
  }
  if (!query.empty()) {
    SplitEach(query, '&', [&](std::string_view item, int) {
      if (Contains(item, "dwmark:")) return;
      size_t eq = item.find('=');
      // An item without "=" or without a name is dropped. The first "=" splits, so "a=b=c" gives a
      // the value "b=c".
      if (eq == std::string_view::npos || eq == 0) return;
      AddOrFill(params, item.substr(0, eq), item.substr(eq + 1));
    });
  }
}

std::string RejectedMethodsText(const MethodRules& r) {
  std::string list;
  auto add = [&](const MethodRule& route, std::string_view name) {
    // Only methods switched on one by one are listed; an active GET and POST give "GET, POST", and
    // none gives an empty text, which RouteAccepts tests for.
    if (!route.active) return;
    if (!list.empty()) list += ", ";
    list += name;
  };
  add(r.get, "GET");
  add(r.post, "POST");
  add(r.put, "PUT");
  add(r.patch, "PATCH");
  add(r.del, "DELETE");
  add(r.option, "OPTION");
  return list;
}

// The route check. Returns false (and fills the outcome) when refused.
bool RouteAccepts(const MethodRules& routes, RequestMethod kind, DispatchOutcome& out) {
  if (routes.ActiveFor(kind)) return true;
  std::string methods = RejectedMethodsText(routes);
  // With no method to offer the declaration itself is incomplete, hence a server error rather than
  // a refusal.
  if (methods.empty()) {
    out.status = 500;
    out.result = "Acceptable HTTP methods not defined on server";
  } else {
    out.status = 403;
    out.result = "Request rejected. Acceptable HTTP methods: " + methods;
  }
  return false;
}

void DropUndeclared(const std::vector<RequestParam>& declarations, RequestParams& params) {
  // Runs backwards because a deletion shifts the parameters after it.
  for (int i = params.Count() - 1; i >= 0; --i) {
    const RequestParam& p = params.At(i);
    bool declared = false;
    // A match by name or by alias is enough. The alias counts only when the parameter has one, or
    // two empty aliases would match.
    for (const auto& d : declarations)
      if (EqualsNoCase(d.Name(), p.Name()) ||
          (!p.Alias().empty() && EqualsNoCase(d.Alias(), p.Alias())))
        declared = true;
    if (!declared) params.Delete(i);
  }
}

// Step 1: the method name (upper case) and the context part (up to and including the last "/").
struct MethodPath {
  std::string method_name;
  std::string context_part;
};

MethodPath SplitExecutionPath(std::string_view execution_path) {
  std::string path(execution_path);
  if (!path.empty() && (path.back() == '/' || path.back() == '?')) path.pop_back();
  size_t slash = path.rfind('/');
  // "/srv/getuser" gives GETUSER and "/srv/". Without a slash the whole path is the name and keeps
  // its case, since RunContext then uses it as a folder.
  if (slash == std::string::npos) return {path, {}};
  return {ToUpper(std::string_view(path).substr(slash + 1)), path.substr(0, slash + 1)};
}

DispatchOutcome ReservedRefusal() {
  DispatchOutcome out;
  out.status = 403;
  out.result = std::string(kPoolerOffMessage);
  out.reserved = true;
  out.found = true;
  out.content_type = "text/plain";
  return out;
}

// Every reply's PARAMS carries MessageError, without value unless the handler sets one.
void ResetMessageError(RequestParams& params) {
  // Runs before the handler, so a value the request sent under this name is cleared and cannot
  // pass for the handler's own.
  RequestParam* message_error = params.Find("MessageError");
  if (!message_error) {
    message_error = &params.AddNew("MessageError");
    message_error->SetDirection(ParamDirection::Out);
  }
  message_error->SetString("");
}

// The event found: its component's access tag and its methods are checked, then it runs.
DispatchOutcome RunEvent(RequestContext& context, const Route& route, RequestMethod kind,
                         RequestParams& params, const RequestFlags& flags, bool encode_errors) {
  const EventEntry& event = *route.event;
  DispatchOutcome out;
  out.found = true;
  out.data_mode = DataMode::Raw;
  out.content_type = "application/json";
  // An empty tag on the component admits every request. The tag is checked before the method, so a
  // wrong one gets 401 whatever the method.
  if (!route.component->access_tag.empty() && route.component->access_tag != flags.access_tag) {
    out.status = 401;
    out.result = "Invalid Access tag...";
    return out;
  }
  if (!RouteAccepts(event.routes, kind, out)) return out;
  // Merging comes before dropping, so what goes is what the request brought beyond the
  // declarations.
  params.MergeDeclarations(event.params, event.data_mode);
  if (event.only_predefined_params) DropUndeclared(event.params, params);
  try {
    // OPTIONS passes the same checks but never runs the handler; its blank result becomes kOkText
    // below.
    if (kind != RequestMethod::Options && event.handler) event.handler(context, params, out.result);
    // Set only once the handler has returned: after an exception the reply stays raw JSON,
    // whatever the event declares.
    out.data_mode = event.data_mode;
    out.content_type =
        IsBlank(event.default_content_type) ? "application/json" : event.default_content_type;
  } catch (const std::exception&) {
    TranslatedError error =
        TranslateError(std::current_exception(), ErrorSite::kHandler, encode_errors);
    out.result = std::move(error.text);
    out.status = error.status;
  }
  if (IsBlank(out.result)) out.result = std::string(kOkText);
  return out;
}

// When no event matched: the first context at the path. A context that is absent, asked with
// OPTIONS or failing leaves the reply incomplete (404).
DispatchOutcome RunContext(const RouteIndex& index, RequestContext& context,
                           const MethodPath& target, RequestMethod kind, RequestParams& params,
                           bool encode_errors) {
  DispatchOutcome out;
  out.data_mode = DataMode::Raw;
  // A path without "/" is all folder, with an empty name.
  const bool bare = target.context_part.empty();
  const RouteMatch match = bare ? index.FindContext(target.method_name, "")
                                : index.FindContext(target.context_part, target.method_name);
  if (!match) {
    out.status = 404;
    out.result =
        index.HasContextComponent() ? "Invalid request url." : "HTTP/1.1 404 Url Not Found";
    return out;
  }
  const ContextEntry& found = *match.route->context;
  out.found = true;
  if (!RouteAccepts(found.routes, kind, out)) return out;
  // Comes after the method check, so a context that does not accept OPTIONS answers with that
  // refusal instead.
  if (kind == RequestMethod::Options) {
    out.found = false;
    out.status = 404;
    out.result = std::string(kOkText);
    return out;
  }
  params.MergeDeclarations(found.params, DataMode::Raw);
  if (found.only_predefined_params) DropUndeclared(found.params, params);
  // Set before the call because the handler receives it by reference and may replace it.
  out.content_type = found.content_type;
  try {
    if (found.handler) found.handler(context, params, out.content_type, out.result, kind);
  } catch (const std::exception&) {
    // Unlike RunEvent, this keeps only the translated text and drops the error's own status.
    // context_answered stays false, as on every path but the successful one.
    out.status = 404;
    out.result = TranslateError(std::current_exception(), ErrorSite::kHandler, encode_errors).text;
    return out;
  }
  if (IsBlank(out.result)) out.result = std::string(kOkText);
  out.context_answered = true;
  return out;
}

}  // namespace

bool ServesQuickly(const EventTable& table, std::string_view target) {
  const std::string path = CleanRoutingPath(target).path;
  if (path == "/") return true;
  const RouteIndex& index = RouteIndex::Of(table);
  // An exact event decides by its own flag, even where that is false; Resolve is asked only when
  // there is none, and a path it cannot resolve counts as quick.
  if (const RouteMatch event = index.FindExactEvent(path)) return event.route->event->quick;
  return !index.Resolve(path);  // a context, or a route with path parameters: not known quick
}

bool IsReservedCommandName(std::string_view upper_method_name) {
  for (auto name : kReservedNames)
    if (EqualsNoCase(name, upper_method_name)) return true;
  return false;
}

std::string ExecutionPathOf(const EventTable& table, std::string_view routing_path) {
  const RoutingPath cleaned = CleanRoutingPath(routing_path);
  const RouteMatch match = RouteIndex::Of(table).Resolve(cleaned.path);
  // An unresolved root becomes an empty path, as in ResolveRoute, which differs by also filling
  // parameters.
  if (!match) return cleaned.path == "/" ? std::string() : cleaned.path;
  return match.route->path;
}

RouteResolution ResolveRoute(const EventTable& table, std::string_view routing_path,
                             RequestParams& params) {
  const RoutingPath cleaned = CleanRoutingPath(routing_path);
  const RouteMatch match = RouteIndex::Of(table).Resolve(cleaned.path);
  // Without a match the parameters stay untouched, the query's included.
  if (!match) return {false, cleaned.path == "/" ? std::string() : cleaned.path};
  ApplyMatch(*match.route->params, match.path_params, cleaned.query, params);
  return {true, match.route->path};
}

bool NeedsAuthorization(const EventTable& table, std::string_view execution_path,
                        RequestMethod kind) {
  std::string_view path = execution_path.substr(0, execution_path.find('?'));
  const RouteMatch match = RouteIndex::Of(table).FindByRouteOrName(path);
  // An unknown path needs authorization, so a failed lookup never opens one.
  return !match || match.route->methods->NeedAuthorization(kind);
}

bool WritesData(const EventTable& table, std::string_view execution_path) {
  std::string_view path = execution_path.substr(0, execution_path.find('?'));
  const RouteMatch match = RouteIndex::Of(table).FindByRouteOrName(path);
  // False for contexts and unknown paths alike, so it tells nothing about what a context's handler
  // does.
  return match && match.route->event && match.route->event->writes;
}

DispatchOutcome RunRoute(const EventTable& table, RequestContext& context,
                         std::string_view execution_path, RequestMethod kind, RequestParams& params,
                         const RequestFlags& flags, bool has_encode_strings_param) {
  MethodPath target = SplitExecutionPath(execution_path);
  // Checked before any lookup, so an event declared under a reserved name cannot be reached.
  if (IsReservedCommandName(target.method_name)) return ReservedRefusal();
  // A server event name sent with the request replaces the path's folder part for both lookups
  // below; the method name still comes from the path.
  if (!flags.server_event_name.empty()) target.context_part = flags.server_event_name;
  ResetMessageError(params);
  const RouteIndex& index = RouteIndex::Of(table);
  // An event that matches settles the request, even by refusing it; the contexts are tried only
  // when no event is found.
  if (const RouteMatch event = index.FindEvent(target.context_part, target.method_name))
    return RunEvent(context, *event.route, kind, params, flags, has_encode_strings_param);
  return RunContext(index, context, target, kind, params, has_encode_strings_param);
}

}  // namespace orvane::rest
