// The request pipeline.
#include "rest/http/pipeline.hpp"

#include <array>

#include "rest/dispatch.hpp"
#include "rest/errors.hpp"
#include "rest/http/framing.hpp"
#include "rest/http/gathering.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest::http {
namespace {

constexpr std::string_view kNotFoundText = "HTTP/1.1 404 Url Not Found";

// Content type of a reply the pipeline completes: type, then the charset of the listener.
std::string CompleteContentType(std::string_view reply_content_type) {
  if (reply_content_type.empty()) return std::string(kDefaultContentType);
  return std::string(reply_content_type) + "; charset=utf-8";
}

std::string WithoutCharset(std::string_view content_type) {
  size_t at = FindNoCase(content_type, "charset");
  std::string_view t = content_type.substr(0, at);
  t = Trim(t);
  while (!t.empty() && (t.back() == ';' || t.back() == ' ')) t.remove_suffix(1);
  return std::string(t);
}

bool ParseKind(std::string_view line, TRequestType& kind) {
  if (StartsWithNoCase(line, "GET")) kind = TRequestType::rtGet;
  else if (StartsWithNoCase(line, "PUT")) kind = TRequestType::rtPut;
  else if (StartsWithNoCase(line, "POST")) kind = TRequestType::rtPost;
  else if (StartsWithNoCase(line, "DELE")) kind = TRequestType::rtDelete;
  else if (StartsWithNoCase(line, "PATC")) kind = TRequestType::rtPatch;
  else if (StartsWithNoCase(line, "OPTI")) kind = TRequestType::rtOption;
  else return false;
  return true;
}

std::string RemoveMethodWord(const std::string& line) {
  static constexpr std::array<std::string_view, 7> kWords = {
      "GET ", "POST ", "PUT ", "DELETE ", "PATCH ", "OPTION ", "OPTIONS "};
  for (std::string_view w : kWords)
    if (ContainsNoCase(line, w)) return ReplaceAllNoCase(line, w, "");
  return line;
}

std::string StatusPage(const std::string& engine) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>ServerOrvane</title></head>"
         "<body><h2>Server Status - Online</h2><h3>Data Engine - " +
         engine + "</h3></body></html>";
}

void Plain(HttpReply& reply, int status, std::string_view body,
           std::string_view content_type = "text/plain; charset=utf-8") {
  reply.status = status;
  reply.content_type = std::string(content_type);
  reply.body = std::string(body);
}

void Run(const PipelineConfig& config, const HttpRequest& request, HttpReply& reply) {
  const std::string authorization = request.Header("Authorization");
  if (IsUnsupportedScheme(authorization)) {
    Plain(reply, 401, kUnsupportedSchemeText, kDefaultContentType);
    reply.headers.emplace_back("WWW-Authenticate", "Basic");
    return;
  }
  const std::string request_content_type = WithoutCharset(request.Header("Content-Type"));

  // 1-2. Path traversal is refused before anything else.
  std::string line(Trim(request.RequestLine()));
  if (Contains(line, "../") || Contains(line, "..\\")) {
    reply.status = 404;
    reply.content_type = CompleteContentType(request_content_type);
    reply.body = std::string(kNotFoundText);
    return;
  }
  // 3-6. The request kind and the target as sent.
  for (std::string_view mark : {" HTTP/1.0", " HTTP/1.1", " HTTP/2.0", " HTTP/2.1"})
    line = ReplaceAll(line, mark, "");
  TRequestType kind;
  if (!ParseKind(line, kind)) {
    Plain(reply, 405, "Method Not Allowed");
    reply.headers.emplace_back("Allow", "GET, POST, PUT, DELETE, PATCH, OPTIONS");
    return;
  }
  std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
  if (path == "/favicon.ico") {
    Plain(reply, 404, "Not Found");
    return;
  }
  std::string target = RemoveMethodWord(line);
  // 7. Routing path.
  std::string routing_path = (target.empty() || target == "/") ? std::string() : target;

  // 8. Gathering.
  TRestParams params;
  GatherInput in;
  in.kind = kind;
  in.target = target;
  size_t q = target.find('?');
  in.query = q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1);
  in.headers = &request.headers;
  in.body = request.body;
  const std::string content_type = request.Header("Content-Type");
  in.content_type = content_type;
  in.name_values = DecodeNameValues(kind, in.query, in.content_type, in.body);
  GatherResult gathered = GatherParams(in, params);
  const RequestFlags& flags = gathered.flags;

  // 9. The data module of this request, destroyed on every way out.
  std::unique_ptr<TServerMethodDataModule> module = config.server_method_class.create();
  const ModuleLayout& layout = module->Layout();
  std::string reply_content_type = "application/json";

  // 11. Route resolution.
  RouteResolution route = GetAction(layout, routing_path, params);
  const std::string& execution_path = route.execution_path;

  // 12. Client information.
  ClientInfo& client = module->Client();
  client.remote_address = std::string(Trim(request.remote_address));
  client.user_agent = std::string(Trim(request.Header("User-Agent")));
  client.remote_port = request.remote_port;
  client.request_path = execution_path;
  module->SetWelcomeMessage(flags.welcome_message);

  // 14. Authentication.
  if (!config.authenticator.AuthValidate(layout, execution_path, kind, authorization,
                                         DecodeBasic(authorization))) {
    reply.status = 401;
    reply.content_type = CompleteContentType(reply_content_type);
    reply.body = std::string(kUnauthorizedText);
    reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"ServerOrvane\"");
    return;
  }

  // 15. The status page, or dispatch.
  if (execution_path.empty() || execution_path == "/") {
    reply.status = 200;
    reply.content_type = CompleteContentType("text/html");
    reply.body = StatusPage(config.engine_name);
    return;
  }
  DispatchOutcome outcome;
  if (flags.assync_exec) {
    outcome = ServiceMethods(*module, execution_path, kind, params, flags,
                             gathered.has_encode_strings_param);
    module.reset();
    reply.status = 200;
    reply.content_type = CompleteContentType("application/json");
    reply.body = std::string(kAssyncReply);
    return;
  }
  outcome = ServiceMethods(*module, execution_path, kind, params, flags,
                           gathered.has_encode_strings_param);
  // 16. The module goes before the reply is framed.
  module.reset();
  if (outcome.reserved) {
    Plain(reply, outcome.status, outcome.result);
    return;
  }

  // 17-18. Framing and writing.
  FramedReply framed = FrameReply(outcome, params, flags, kind);
  reply.status = framed.status;
  if (outcome.found) {
    reply.content_type = CompleteContentType(outcome.content_type);
    reply.body = framed.has_reply_string ? std::move(framed.reply_string) : std::move(framed.body);
  } else {
    reply.content_type = std::string(kDefaultContentType);
    reply.body = std::move(framed.body);
  }
}

}  // namespace

void CommandExec(const PipelineConfig& config, const HttpRequest& request, HttpReply& reply) {
  try {
    Run(config, request, reply);
  } catch (const BadRequestError& e) {
    reply = HttpReply{};
    Plain(reply, 400, e.what());
  } catch (const std::exception& e) {
    reply = HttpReply{};
    Plain(reply, 500, e.what(), kDefaultContentType);
  } catch (...) {
    reply = HttpReply{};
    Plain(reply, 500, "Internal server error", kDefaultContentType);
  }
}

std::string HttpRequest::RequestLine() const {
  std::string line = method + " " + target;
  line += version == 10 ? " HTTP/1.0" : " HTTP/1.1";
  return line;
}

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (EqualsNoCase(n, name)) return v;
  return {};
}

}  // namespace orvane::rest::http
