// Route resolution and dispatch over one small event table: which entry a target reaches, the
// execution path, authorization, the quick path, and the reply's status and text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "rest/dispatch.hpp"
#include "rest/errors.hpp"

namespace orvane::rest {
namespace {

// What a handler answers: its label and the path parameters and "q" it was given.
std::string Echo(std::string_view label, RequestParams& params) {
  std::string out = std::string(label) + "(";
  bool first = true;
  for (const char* name : {"0", "1", "q"}) {
    if (const RequestParam* p = params.Find(name)) {
      if (!first) out += ",";
      out += p->AsString();
      first = false;
    }
  }
  return out + ")";
}

EventEntry Event(std::string name, std::string base_url, std::string label,
                 MethodRules routes = {}) {
  EventEntry e;
  e.name = std::move(name);
  e.base_url = std::move(base_url);
  e.data_mode = DataMode::Raw;
  e.routes = routes;
  e.handler = [label](RequestContext&, RequestParams& p, std::string& r) { r = Echo(label, p); };
  return e;
}

ContextEntry Context(std::string name, std::string base_url, MethodRules routes = {}) {
  ContextEntry c;
  c.name = name;
  c.base_url = std::move(base_url);
  c.routes = routes;
  c.handler = [name](RequestContext&, RequestParams& p, std::string&, std::string& r,
                     RequestMethod) {
    if (name == "broken") throw RestError("no page");
    r = Echo(name, p);
  };
  return c;
}

MethodRules GetOnly() {
  MethodRules r;
  r.all.active = false;
  r.get.active = true;
  return r;
}

// Order matters: routes are tried component by component, entries in the order written here.
const EventTable& Table() {
  static const EventTable table = [] {
    MethodRules open;
    open.all.need_authorization = false;
    MethodRules none;
    none.all.active = false;

    EventComponent main;
    main.name = "RDWSEV";
    main.events.push_back(Event("ping", "/", "ping", open));
    main.events.back().quick = true;
    main.events.push_back(Event("items", "/shop/", "items#1"));
    main.events.push_back(Event("ITEMS", "/SHOP/", "items#2"));  // the same route again
    main.events.push_back(Event("shop", "/", "shop"));  // after /shop/items: the later prefix
    main.events.push_back(Event("locked", "/", "locked", GetOnly()));
    main.events.push_back(Event("dead", "/", "dead", none));
    main.events.push_back(Event("report", "/", "report"));
    main.events.push_back(Event("daily", "/report/", "daily"));  // exact after a prefix

    ContextComponent pages;
    pages.name = "pages";
    pages.contexts.push_back(Context("home", "/"));
    pages.contexts.push_back(Context("pdf", "/report/"));
    pages.contexts.push_back(Context("getonly", "/", GetOnly()));
    pages.contexts.push_back(Context("broken", "/"));

    EventComponent secure;
    secure.name = "SECURE";
    secure.access_tag = "t0k";
    secure.events.push_back(Event("vault", "/", "vault"));

    EventTable t;
    t.class_name = "TDM";
    t.components.emplace_back(std::move(main));
    t.components.emplace_back(std::move(pages));
    t.components.emplace_back(std::move(secure));
    return t;
  }();
  return table;
}

RequestMethod MethodNamed(std::string_view name) {
  if (name == "POST") return RequestMethod::Post;
  if (name == "OPTIONS") return RequestMethod::Options;
  return RequestMethod::Get;
}

// Status, what was reached (reserved, context, found, none) and the reply's text.
std::string Summary(const DispatchOutcome& out) {
  const char* reached = out.reserved           ? "reserved"
                        : out.context_answered ? "context"
                        : out.found            ? "found"
                                               : "none";
  return std::to_string(out.status) + " " + reached + " " + out.result;
}

constexpr std::string_view kOk = "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}";

struct Case {
  std::string_view method, target;
  std::string_view named;  // dwservereventname: the request names the component
  std::string_view execution_path;
  bool needs_authorization, quick;
  std::string reply;
};

TEST(RouteDispatch, Table) {
  const Case cases[] = {
      // exact, case ignored, the declared route's spelling kept; "q" from the query
      {"GET", "/ping", "", "/ping", false, true, "200 found ping()"},
      {"GET", "/PING/?", "", "/ping", false, true, "200 found ping()"},
      {"GET", "/ping?/q=1&=2&dwmark:q=3&x", "", "/ping", false, true, "200 found ping(1)"},
      {"GET", "/SHOP/Items", "", "/shop/items", true, false, "200 found items#1()"},
      // prefix: the rest are path parameters; of two prefixes the later entry wins
      {"GET", "/ping/a/b", "", "/ping", false, false, "200 found ping(a,b)"},
      {"GET", "//shop///items/7//?q=1", "", "/shop", true, false, "200 found shop(items,7,1)"},
      {"GET", "/shopping", "", "/shopping", true, true, "404 none Invalid request url."},
      {"GET", "/report/daily", "", "/report/daily", true, false, "200 found daily()"},
      // an earlier component's prefix beats a later component's exact route
      {"GET", "/report/pdf", "", "/report", true, false, "200 found report(pdf)"},
      // nothing matched
      {"GET", "/", "", "", true, true, "404 none Invalid request url."},
      {"GET", "", "", "", true, true, "404 none Invalid request url."},
      {"GET", "ping", "", "ping", false, true, "404 none Invalid request url."},
      {"GET", "/nowhere/x", "", "/nowhere/x", true, true, "404 none Invalid request url."},
      // method rules
      {"POST", "/locked", "", "/locked", false, false,
       "403 found Request rejected. Acceptable HTTP methods: GET"},
      {"GET", "/locked", "", "/locked", true, false, "200 found locked()"},
      {"GET", "/dead", "", "/dead", false, false,
       "500 found Acceptable HTTP methods not defined on server"},
      {"OPTIONS", "/ping", "", "/ping", false, true, "200 found " + std::string(kOk)},
      // reserved command names, whatever their case and path
      {"GET", "/x/ApplyUpdates", "", "/x/ApplyUpdates", true, true,
       "403 reserved RESTPooler not active."},
      {"GET", "/x/getevents", "RDWSEV", "/x/getevents", true, true,
       "403 reserved RESTPooler not active."},
      // the access tag of a component
      {"GET", "/vault", "", "/vault", true, false, "401 found Invalid Access tag..."},
      // in-component: the request names the component, the last segment names the event
      {"GET", "/x/items", "RDWSEV", "/x/items", true, true, "200 found items#1()"},
      {"GET", "/x/Ping", "tdm.rdwsev", "/x/Ping", true, true, "200 found ping()"},
      {"GET", "/x/vault", "TDM.SECURE", "/x/vault", true, true, "401 found Invalid Access tag..."},
      {"GET", "/x/items", "NOPE", "/x/items", true, true, "404 none Invalid request url."},
      // contexts
      {"GET", "/home", "", "/home", true, false, "200 context home()"},
      {"GET", "/Home/5/", "", "/home", true, false, "200 context home(5)"},
      {"OPTIONS", "/home", "", "/home", true, false, "404 none " + std::string(kOk)},
      {"POST", "/getonly", "", "/getonly", false, false,
       "403 found Request rejected. Acceptable HTTP methods: GET"},
      {"GET", "/broken", "", "/broken", true, false, "404 found no page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target) + " named " +
                 std::string(c.named));
    const RequestMethod kind = MethodNamed(c.method);
    RequestParams params;
    RouteResolution resolved = ResolveRoute(Table(), c.target, params);
    EXPECT_EQ(resolved.execution_path, c.execution_path);
    EXPECT_EQ(NeedsAuthorization(Table(), resolved.execution_path, kind), c.needs_authorization);
    EXPECT_EQ(ServesQuickly(Table(), c.target), c.quick);
    RequestFlags flags;
    flags.server_event_name = std::string(c.named);
    RequestContext context;
    EXPECT_EQ(
        Summary(RunRoute(Table(), context, resolved.execution_path, kind, params, flags, false)),
        c.reply);
  }
}

// With no context component at all, a path that names no event gets the other 404 text.
TEST(RouteDispatch, NoContextComponent) {
  static const EventTable table = [] {
    EventComponent only;
    only.name = "RDWSEV";
    only.events.push_back(Event("ping", "/", "ping"));
    EventTable t;
    t.components.emplace_back(std::move(only));
    return t;
  }();
  RequestParams params;
  RequestContext context;
  EXPECT_EQ(Summary(RunRoute(table, context, "/pong", RequestMethod::Get, params, {}, false)),
            "404 none HTTP/1.1 404 Url Not Found");
  EXPECT_EQ(Summary(RunRoute(table, context, "/ping", RequestMethod::Get, params, {}, false)),
            "200 found ping()");
}

}  // namespace
}  // namespace orvane::rest
