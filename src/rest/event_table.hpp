// The shape of an event table (server events and contexts with their routes, declared once as
// data) and the per-request context that handlers run on. The business fills the table.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "rest/protocol/enums.hpp"
#include "rest/protocol/json_param.hpp"
#include "rest/protocol/rest_params.hpp"

namespace orvane::rest {

class RequestContext;

struct MethodRule {
  bool active = false;
  bool need_authorization = true;
};

struct MethodRules {
  MethodRule all{true, true};
  MethodRule get, post, put, patch, del, option;

  const MethodRule& For(RequestMethod t) const;
  bool ActiveFor(RequestMethod t) const { return For(t).active || all.active; }
  bool NeedAuthorization(RequestMethod t) const {
    return (For(t).active && For(t).need_authorization) || (all.active && all.need_authorization);
  }
};

using EventHandler = std::function<void(RequestContext&, RequestParams&, std::string&)>;
using ContextHandler =
    std::function<void(RequestContext&, RequestParams&, std::string& content_type,
                       std::string& result, RequestMethod)>;

struct EventEntry {
  std::string name;
  std::string base_url = "/";
  DataMode data_mode = DataMode::Envelope;
  std::string default_content_type = "application/json";
  MethodRules routes;
  std::vector<RequestParam> params;  // declarations, names stored upper case
  bool only_predefined_params = false;
  EventHandler handler;
  // The handler never waits on the database or another service, so the listener may run the
  // request on its network thread instead of handing it to a worker.
  bool quick = false;
  // The handler stores something: a browser may not be made to call it from another site.
  bool writes = false;
};

struct ContextEntry {
  std::string name;
  std::string base_url = "/";
  std::string content_type = "text/html";
  MethodRules routes;
  std::vector<RequestParam> params;
  bool only_predefined_params = false;
  ContextHandler handler;
};

struct EventComponent {
  std::string name;
  std::string access_tag;
  std::vector<EventEntry> events;
};

struct ContextComponent {
  std::string name;
  std::vector<ContextEntry> contexts;
};

class RouteIndex;

// Where a table keeps its route index (rest/route_index.hpp), built on first use. Kept with the
// table, not in a cache by address, so that a table made later at a freed table's address never
// meets a stale index; a copy of a table builds its own.
class RouteIndexSlot {
 public:
  RouteIndexSlot() = default;
  RouteIndexSlot(const RouteIndexSlot&) {}
  RouteIndexSlot& operator=(const RouteIndexSlot&);
  ~RouteIndexSlot();

 private:
  friend class RouteIndex;
  mutable std::atomic<const RouteIndex*> index_{nullptr};
};

// What a service declares, walked in this order by route resolution and dispatch.
struct EventTable {
  std::string class_name;  // the name a request may put before a component's name
  std::vector<std::variant<EventComponent, ContextComponent>> components;
  // Built from the components on first use: a table must not change once it serves requests.
  RouteIndexSlot route_index;
};

// Declared parameter with the defaults events use: a plain parameter, encoded, text.
RequestParam DeclareParam(std::string_view name, ParamDirection direction,
                          ValueKind type = ValueKind::String);

struct ClientInfo {
  std::string remote_address = "0.0.0.0";
  std::string user_agent = "Undefined";
  int remote_port = 0;
  std::string token;
  std::string request_path;
};

// What one request's handler runs on: who sent it, and the encoding of its texts. A service's
// own context (its connection, log, clock) derives from it.
class RequestContext {
 public:
  explicit RequestContext(TextEncoding encoding = TextEncoding::Utf8) : encoding_(encoding) {}
  virtual ~RequestContext() = default;

  TextEncoding Encoding() const { return encoding_; }
  ClientInfo& Client() { return client_; }
  const ClientInfo& Client() const { return client_; }
  const std::string& WelcomeMessage() const { return welcome_message_; }
  void SetWelcomeMessage(std::string m) { welcome_message_ = std::move(m); }
  // The request repeated an upload already stored and was answered from that (the access log
  // says so; the reply does not).
  void MarkReplayed() { replayed_ = true; }
  bool Replayed() const { return replayed_; }

 private:
  bool replayed_ = false;
  TextEncoding encoding_;
  ClientInfo client_;
  std::string welcome_message_;
};

// What the listener serves: the table, and a new context for every request.
struct EventService {
  const EventTable* table = nullptr;
  std::function<std::unique_ptr<RequestContext>()> new_context;
  explicit operator bool() const { return table && new_context; }
};

}  // namespace orvane::rest
