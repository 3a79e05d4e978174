// The request pipeline: one request in, one reply out. Runs on a worker thread; knows nothing
// of sockets.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "rest/event_table.hpp"
#include "rest/http/auth.hpp"
#include "rest/http/request.hpp"
#include "rest/http/sign_in_throttle.hpp"

namespace orvane::rest::http {

struct PipelineConfig {
  EventService event_service;
  BasicAuth authenticator;
  std::string engine_name = "Boost.Beast";
  size_t max_params = SIZE_MAX;              // parameters one request may carry
  std::shared_ptr<SignInThrottle> sign_ins;  // null: every password is checked
  // A line for the operator's activity log (failed sign-ins); may be empty.
  std::function<void(std::string)> activity_log;
};

// AdmitRequest: the checks that need only the request's head (the scheme, a path that climbs,
// the method, the credentials), at a fixed cost. False when the request is refused: `reply` then
// holds the refusal. Never throws.
bool AdmitRequest(const PipelineConfig& config, const HttpRequest& head, HttpReply& reply);

// HandleRequest: admits the request, then gathers the parameters, creates the request's
// context, adds the route's parameters, dispatches, frames and fills `reply`. Never throws.
void HandleRequest(const PipelineConfig& config, const HttpRequest& request, HttpReply& reply);

}  // namespace orvane::rest::http
