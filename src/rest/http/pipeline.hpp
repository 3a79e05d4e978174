// The request pipeline: one request in, one reply out. Runs on a worker thread; knows nothing
// of sockets.
#pragma once

#include <functional>
#include <string>

#include "rest/event_table.hpp"
#include "rest/http/auth.hpp"
#include "rest/http/request.hpp"

namespace orvane::rest::http {

struct PipelineConfig {
  EventService event_service;
  BasicAuth authenticator;
  std::string engine_name = "Boost.Beast";
};

// HandleRequest: cleans and classifies the request line, gathers the parameters, creates the
// data module, resolves the route, authenticates, dispatches, frames and fills `reply`.
// Never throws.
void HandleRequest(const PipelineConfig& config, const HttpRequest& request, HttpReply& reply);

}  // namespace orvane::rest::http
