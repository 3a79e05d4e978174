// The data-module base of the REST layer: server events, contexts and their routes, declared
// once per module class as data, and the per-request instance that handlers run on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "rest/protocol/enums.hpp"
#include "rest/protocol/json_param.hpp"
#include "rest/protocol/rest_params.hpp"

namespace orvane::rest {

class TServerMethodDataModule;

struct TRestRoute {
  bool active = false;
  bool need_authorization = true;
};

struct TRestRoutes {
  TRestRoute all{true, true};
  TRestRoute get, post, put, patch, del, option;

  const TRestRoute& For(TRequestType t) const;
  bool ActiveFor(TRequestType t) const { return For(t).active || all.active; }
  bool NeedAuthorization(TRequestType t) const {
    return (For(t).active && For(t).need_authorization) || (all.active && all.need_authorization);
  }
};

using EventHandler = std::function<void(TServerMethodDataModule&, TRestParams&, std::string&)>;
using ContextHandler = std::function<void(TServerMethodDataModule&, TRestParams&,
                                          std::string& content_type, std::string& result,
                                          TRequestType)>;

struct TRestEvent {
  std::string name;
  std::string base_url = "/";
  TDataMode data_mode = TDataMode::dmEnvelope;
  std::string default_content_type = "application/json";
  TRestRoutes routes;
  std::vector<TJSONParam> params;  // declarations, names stored upper case
  bool only_predefined_params = false;
  EventHandler on_reply_event;
  // The handler never waits on the database or another service, so the listener may run the
  // request on its network thread instead of handing it to a worker.
  bool quick = false;
};

struct TRestContext {
  std::string name;
  std::string base_url = "/";
  std::string content_type = "text/html";
  TRestRoutes routes;
  std::vector<TJSONParam> params;
  bool only_predefined_params = false;
  ContextHandler on_reply_request;
};

struct TRestServerEvents {
  std::string name;
  std::string access_tag;
  std::vector<TRestEvent> events;
};

struct TRestServerContext {
  std::string name;
  std::vector<TRestContext> contexts;
};

// What a module class declares, walked in this order by route resolution and dispatch.
struct ModuleLayout {
  std::string class_name;
  std::vector<std::variant<TRestServerEvents, TRestServerContext>> components;
};

// Declared parameter with the defaults events use: toParam, Encoded, text.
TJSONParam DeclareParam(std::string_view name, TObjectDirection direction,
                        TObjectValue type = TObjectValue::ovString);

struct ClientInfo {
  std::string remote_address = "0.0.0.0";
  std::string user_agent = "Undefined";
  int remote_port = 0;
  std::string token;
  std::string request_path;
};

class TServerMethodDataModule {
 public:
  virtual ~TServerMethodDataModule() = default;
  virtual const ModuleLayout& Layout() const = 0;

  TEncodeSelect Encoding() const { return encoding_; }
  bool QueuedRequest() const { return queued_request_; }
  ClientInfo& Client() { return client_; }
  const ClientInfo& Client() const { return client_; }
  const std::string& WelcomeMessage() const { return welcome_message_; }
  void SetWelcomeMessage(std::string m) { welcome_message_ = std::move(m); }

 protected:
  TEncodeSelect encoding_ = TEncodeSelect::esUtf8;
  bool queued_request_ = false;

 private:
  ClientInfo client_;
  std::string welcome_message_;
};

// The class the listener instantiates for every request.
struct ServerMethodClass {
  const ModuleLayout* layout = nullptr;
  std::function<std::unique_ptr<TServerMethodDataModule>()> create;
  explicit operator bool() const { return layout && create; }
};

}  // namespace orvane::rest
