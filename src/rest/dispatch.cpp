// Route resolution and dispatch of requests to server events and contexts.
#include "rest/dispatch.hpp"

#include <array>

#include "rest/errors.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest {
namespace {

constexpr std::array<std::string_view, 19> kReservedNames = {
    "GETPOOLERLIST",           "GETSERVEREVENTSLIST",      "ECHOPOOLER",
    "EXECUTECOMMANDPUREJSON",  "EXECUTECOMMANDPUREJSONTB", "EXECUTECOMMANDJSON",
    "EXECUTECOMMANDJSONTB",    "APPLYUPDATES",             "APPLYUPDATESTB",
    "APPLYUPDATES_MASSIVECACHE", "APPLYUPDATES_MASSIVECACHETB", "PROCESSMASSIVESQLCACHE",
    "GETTABLENAMES",           "GETFIELDNAMES",            "GETKEYFIELDNAMES",
    "INSERTMYSQLRETURNID_PARAMS", "INSERTMYSQLRETURNID",   "OPENDATASETS",
    "GETEVENTS"};

// The path as routing compares it (no trailing "/" or "?", no doubled "/"; "/" when nothing is
// left), and the query after the first "?" without its leading "/" and "?".
struct RoutingPath {
  std::string path, query;
};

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
      if (eq == std::string_view::npos || eq == 0) return;
      AddOrFill(params, item.substr(0, eq), item.substr(eq + 1));
    });
  }
}

struct Match {
  const std::vector<RequestParam>* declarations = nullptr;
  std::string route;
  std::string path_params;
};

// Walks one component's entries (events or contexts) for the path.
template <typename Entries, typename NameOf>
bool MatchEntries(const Entries& entries, NameOf name_of, const std::string& path, Match& match) {
  bool matched = false;
  for (const auto& entry : entries) {
    std::string route = entry.base_url + name_of(entry);
    if (EqualsNoCase(route, path)) {
      match = {&entry.params, route, {}};
      return true;
    }
    std::string with_slash = route + "/";
    if (StartsWithNoCase(path + "/", with_slash)) {
      match = {&entry.params, route, path.substr(std::min(path.size(), with_slash.size()))};
      matched = true;
    }
  }
  return matched;
}

const EventEntry* FindEventByRoute(const EventTable& layout, std::string_view path) {
  for (const auto& component : layout.components)
    if (auto* events = std::get_if<EventComponent>(&component))
      for (const auto& e : events->events)
        if (EqualsNoCase(e.name, path) || EqualsNoCase(e.base_url + e.name, path)) return &e;
  return nullptr;
}

const ContextEntry* FindContextByRoute(const EventTable& layout, std::string_view path) {
  for (const auto& component : layout.components)
    if (auto* contexts = std::get_if<ContextComponent>(&component))
      for (const auto& c : contexts->contexts)
        if (EqualsNoCase(c.name, path) || EqualsNoCase(c.base_url + c.name, path)) return &c;
  return nullptr;
}

std::string RejectedMethodsText(const MethodRules& r) {
  std::string list;
  auto add = [&](const MethodRule& route, std::string_view name) {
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
  for (int i = params.Count() - 1; i >= 0; --i) {
    const RequestParam& p = params.At(i);
    bool declared = false;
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
  RequestParam* message_error = params.Find("MessageError");
  if (!message_error) {
    message_error = &params.AddNew("MessageError");
    message_error->SetDirection(ParamDirection::Out);
  }
  message_error->SetString("");
}

struct EventHit {
  const EventComponent* component = nullptr;
  const EventEntry* event = nullptr;
};

// The first event the path names: by name alone when the context part names the component,
// otherwise by base URL and name.
EventHit FindEvent(const EventTable& layout, const MethodPath& target) {
  for (const auto& component : layout.components) {
    auto* events = std::get_if<EventComponent>(&component);
    if (!events) continue;
    bool named = EqualsNoCase(target.context_part, events->name) ||
                 EqualsNoCase(target.context_part, layout.class_name + "." + events->name);
    for (const EventEntry& event : events->events) {
      bool hit = named ? (EqualsNoCase(target.method_name, event.name) ||
                          EqualsNoCase(target.method_name, event.base_url + event.name))
                       : (EqualsNoCase(target.context_part, event.base_url) &&
                          EqualsNoCase(target.method_name, event.name));
      if (hit) return {events, &event};
    }
  }
  return {};
}

DispatchOutcome RunEvent(RequestContext& context, const EventHit& hit, RequestMethod kind,
                         RequestParams& params, const RequestFlags& flags, bool encode_errors) {
  const EventEntry& event = *hit.event;
  DispatchOutcome out;
  out.found = true;
  out.data_mode = DataMode::Raw;
  out.content_type = "application/json";
  if (!hit.component->access_tag.empty() && hit.component->access_tag != flags.access_tag) {
    out.status = 401;
    out.result = "Invalid Access tag...";
    return out;
  }
  if (!RouteAccepts(event.routes, kind, out)) return out;
  params.MergeDeclarations(event.params, event.data_mode);
  if (event.only_predefined_params) DropUndeclared(event.params, params);
  try {
    if (kind != RequestMethod::Options && event.handler)
      event.handler(context, params, out.result);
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

// When no event matched: the context components. A failed or absent context leaves the reply
// incomplete (404) with the text the lookup left.
DispatchOutcome RunContext(const EventTable& table, RequestContext& context,
                           const MethodPath& target,
                           RequestMethod kind, RequestParams& params, bool encode_errors) {
  DispatchOutcome out;
  bool has_context_component = false;
  bool failed = false;
  bool context_found = false;
  out.result = "HTTP/1.1 404 Url Not Found";
  std::string method = target.method_name;
  std::string ctx_part = target.context_part;
  if (ctx_part.empty()) {
    ctx_part = method;
    method.clear();
  }
  for (const auto& component : table.components) {
    auto* contexts = std::get_if<ContextComponent>(&component);
    if (!contexts) continue;
    has_context_component = true;
    const ContextEntry* found = nullptr;
    for (const ContextEntry& c : contexts->contexts)
      if (EqualsNoCase(ctx_part, c.base_url) && EqualsNoCase(method, c.name)) {
        found = &c;
        break;
      }
    if (!found) {
      failed = true;
      out.result = "Invalid request url.";
      continue;
    }
    context_found = true;
    failed = false;
    if (!RouteAccepts(found->routes, kind, out)) {
      out.found = true;
      return out;
    }
    if (kind == RequestMethod::Options) {
      context_found = false;
      failed = true;
      out.result = std::string(kOkText);
      break;
    }
    params.MergeDeclarations(found->params, DataMode::Raw);
    if (found->only_predefined_params) DropUndeclared(found->params, params);
    out.content_type = found->content_type;
    out.result.clear();
    try {
      if (found->handler)
        found->handler(context, params, out.content_type, out.result, kind);
      if (IsBlank(out.result)) out.result = std::string(kOkText);
    } catch (const std::exception&) {
      out.result =
          TranslateError(std::current_exception(), ErrorSite::kHandler, encode_errors).text;
      failed = true;
    }
    break;
  }

  out.data_mode = DataMode::Raw;
  if (context_found && !failed) {
    out.context_answered = true;
    out.found = true;
    out.status = 200;
  } else {
    out.found = context_found;
    if (!has_context_component) out.result = "HTTP/1.1 404 Url Not Found";
    if (out.status == 200) out.status = 404;
  }
  return out;
}

}  // namespace

bool ServesQuickly(const EventTable& layout, std::string_view target) {
  const std::string path = CleanRoutingPath(target).path;
  if (path == "/") return true;
  bool known = false;
  for (const auto& component : layout.components) {
    if (auto* events = std::get_if<EventComponent>(&component)) {
      for (const auto& e : events->events) {
        std::string route = e.base_url + e.name;
        if (EqualsNoCase(route, path)) return e.quick;
        if (StartsWithNoCase(path + "/", route + "/")) known = true;
      }
    } else if (auto* contexts = std::get_if<ContextComponent>(&component)) {
      for (const auto& c : contexts->contexts)
        if (StartsWithNoCase(path + "/", c.base_url + c.name + "/")) known = true;
    }
  }
  return !known;
}

bool IsReservedCommandName(std::string_view upper_method_name) {
  for (auto name : kReservedNames)
    if (EqualsNoCase(name, upper_method_name)) return true;
  return false;
}

RouteResolution ResolveRoute(const EventTable& layout, std::string_view routing_path,
                          RequestParams& params) {
  const RoutingPath cleaned = CleanRoutingPath(routing_path);
  const std::string& path = cleaned.path;
  const std::string& query = cleaned.query;
  for (const auto& component : layout.components) {
    Match match;
    bool matched = std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, EventComponent>)
            return MatchEntries(
                c.events, [](const EventEntry& e) { return e.name; }, path, match);
          else
            return MatchEntries(
                c.contexts, [](const ContextEntry& x) { return x.name; }, path, match);
        },
        component);
    if (matched) {
      ApplyMatch(*match.declarations, match.path_params, query, params);
      return {true, match.route};
    }
  }
  return {false, path == "/" ? std::string() : path};
}

bool NeedsAuthorization(const EventTable& layout, std::string_view execution_path,
                        RequestMethod kind) {
  std::string_view path = execution_path.substr(0, execution_path.find('?'));
  if (const EventEntry* e = FindEventByRoute(layout, path))
    return e->routes.NeedAuthorization(kind);
  if (const ContextEntry* c = FindContextByRoute(layout, path))
    return c->routes.NeedAuthorization(kind);
  return true;
}

DispatchOutcome RunRoute(const EventTable& table, RequestContext& context,
                         std::string_view execution_path,
                               RequestMethod kind, RequestParams& params, const RequestFlags& flags,
                               bool has_encode_strings_param) {
  MethodPath target = SplitExecutionPath(execution_path);
  if (IsReservedCommandName(target.method_name)) return ReservedRefusal();
  if (!flags.server_event_name.empty()) target.context_part = flags.server_event_name;
  ResetMessageError(params);
  if (EventHit hit = FindEvent(table, target); hit.event)
    return RunEvent(context, hit, kind, params, flags, has_encode_strings_param);
  return RunContext(table, context, target, kind, params, has_encode_strings_param);
}

}  // namespace orvane::rest
