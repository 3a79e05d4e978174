// The request pipeline: one request in, one reply out. Runs on a worker thread; knows nothing
// of sockets.
#pragma once

#include <functional>
#include <string>

#include "rest/data_module.hpp"
#include "rest/http/auth.hpp"
#include "rest/http/request.hpp"

namespace orvane::rest::http {

struct PipelineConfig {
  ServerMethodClass server_method_class;
  TRestAuthBasic authenticator;
  std::string engine_name = "Boost.Beast";
};

// CommandExec: cleans and classifies the request line, gathers the parameters, creates the
// data module, resolves the route, authenticates, dispatches, frames and fills `reply`.
// Never throws.
void CommandExec(const PipelineConfig& config, const HttpRequest& request, HttpReply& reply);

}  // namespace orvane::rest::http
