// The request pipeline: `Run` is the list of stages a request goes through, in order.
#include "rest/http/pipeline.hpp"

#include <array>

#include "rest/dispatch.hpp"
#include "rest/errors.hpp"
#include "rest/http/framing.hpp"
#include "rest/http/gathering.hpp"
#include "rest/http/reply_holds.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest::http {
namespace {

constexpr std::string_view kNotFoundText = "HTTP/1.1 404 Url Not Found";

// One request on its way through the stages.
struct Exchange {
  Exchange(const PipelineConfig& c, const HttpRequest& in, HttpReply& out)
      : config(c), request(in), reply(out) {}

  const PipelineConfig& config;
  const HttpRequest& request;
  HttpReply& reply;
  std::string authorization;
  std::string content_type;  // the request's own
  RequestMethod kind = RequestMethod::Get;
  std::string target;  // path and query as the protocol reads them
  RequestParams params;
  GatherResult gathered;
  std::unique_ptr<RequestContext> context;
  std::string routing_path;
  std::string execution_path;
  DispatchOutcome outcome;
};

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

void Plain(HttpReply& reply, int status, std::string_view body,
           std::string_view content_type = "text/plain; charset=utf-8") {
  reply.status = status;
  reply.content_type = std::string(content_type);
  reply.body = std::string(body);
}

bool KindOf(std::string_view method, RequestMethod& kind) {
  if (StartsWithNoCase(method, "GET"))
    kind = RequestMethod::Get;
  else if (StartsWithNoCase(method, "PUT"))
    kind = RequestMethod::Put;
  else if (StartsWithNoCase(method, "POST"))
    kind = RequestMethod::Post;
  else if (StartsWithNoCase(method, "DELE"))
    kind = RequestMethod::Delete;
  else if (StartsWithNoCase(method, "PATC"))
    kind = RequestMethod::Patch;
  else if (StartsWithNoCase(method, "OPTI"))
    kind = RequestMethod::Options;
  else
    return false;
  return true;
}

// The protocol takes the target from the request line by deleting the method word with its
// space. A method that only ends in such a word (PATCHGET) keeps what stands before the word; one
// that ends in none (GETX) stays in front of the target, space and all.
std::string TargetAsSent(std::string_view method, std::string_view target) {
  static constexpr std::array<std::string_view, 7> kWords = {"GET",   "POST",   "PUT",    "DELETE",
                                                             "PATCH", "OPTION", "OPTIONS"};
  for (std::string_view word : kWords)
    if (method.size() >= word.size() &&
        EqualsNoCase(method.substr(method.size() - word.size()), word))
      return std::string(method.substr(0, method.size() - word.size())) + std::string(target);
  return std::string(method) + " " + std::string(target);
}

std::string StatusPage(const std::string& engine) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>ServerOrvane</title></head>"
         "<body><h2>Server Status - Online</h2><h3>Data Engine - " +
         engine + "</h3></body></html>";
}

// --- the stages: each passes the request on (true) or has written the reply and ends it -------

bool RefuseUnsupportedScheme(Exchange& x) {
  x.authorization = x.request.Header("Authorization");
  if (!IsUnsupportedScheme(x.authorization)) return true;
  Plain(x.reply, 401, kUnsupportedSchemeText, kDefaultContentType);
  x.reply.headers.emplace_back("WWW-Authenticate", "Basic");
  return false;
}

bool RefuseTraversal(Exchange& x) {
  const std::string& target = x.request.target;
  if (!Contains(target, "../") && !Contains(target, "..\\")) return true;
  x.reply.status = 404;
  x.reply.content_type = CompleteContentType(WithoutCharset(x.request.Header("Content-Type")));
  x.reply.body = std::string(kNotFoundText);
  return false;
}

bool ClassifyMethod(Exchange& x) {
  if (!KindOf(x.request.method, x.kind)) {
    Plain(x.reply, 405, "Method Not Allowed");
    x.reply.headers.emplace_back("Allow", "GET, POST, PUT, DELETE, PATCH, OPTIONS");
    return false;
  }
  std::string_view path = std::string_view(x.request.target).substr(0, x.request.target.find('?'));
  if (path == "/favicon.ico") {
    Plain(x.reply, 404, "Not Found");
    return false;
  }
  x.target = TargetAsSent(x.request.method, x.request.target);
  return true;
}

// The path the request names, from its target alone: what the credentials are checked for.
bool FindRoute(Exchange& x) {
  x.routing_path = (x.target.empty() || x.target == "/") ? std::string() : x.target;
  x.execution_path = ExecutionPathOf(*x.config.event_service.table, x.routing_path);
  return true;
}

void RefuseUnauthorized(HttpReply& reply) {
  reply.status = 401;
  reply.content_type = CompleteContentType("application/json");
  reply.body = std::string(kUnauthorizedText);
  // The charset asks clients to send a password outside ASCII in UTF-8, as it is stored.
  reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"ServerOrvane\", charset=\"UTF-8\"");
}

void LogFailedSignIn(Exchange& x, const BasicCredentials& sent,
                     SignInThrottle::Clock::time_point now) {
  int left_out = 0;
  if (!x.config.activity_log || !x.config.sign_ins->ShouldLog(now, left_out)) return;
  std::string user = sent.user.substr(0, 64);
  std::string line = "Login recusado de " + std::string(Trim(x.request.remote_address)) +
                     ", usuário \"" + user + "\"";
  if (left_out > 0) line += " (e " + std::to_string(left_out) + " outros não registrados)";
  x.config.activity_log(std::move(line));
}

// After a few failures in a row from one address, a password from it is checked at most once a
// second; the attempts in between are refused at once, unchecked.
bool Authenticate(Exchange& x) {
  const EventTable& table = *x.config.event_service.table;
  if (!NeedsAuthorization(table, x.execution_path, x.kind)) return true;
  const BasicCredentials sent = DecodeBasic(x.authorization);
  // A request without credentials guesses nothing (a browser asks without them first): it is
  // refused at once, neither held back nor counted, so that such a flood from a carrier's
  // address does not lock out the phones behind it.
  if (!sent.present) {
    if (x.config.authenticator.Allows(table, x.execution_path, x.kind, x.authorization, sent))
      return true;
    RefuseUnauthorized(x.reply);
    return false;
  }
  SignInThrottle* sign_ins = x.config.sign_ins.get();
  const std::string& address = x.request.remote_address;
  const auto now = SignInThrottle::Clock::now();
  int retry_after = 0;
  if (sign_ins && !sign_ins->MayCheck(address, now, retry_after)) {
    Plain(x.reply, 429, "Too many failed sign-ins from this address; try again shortly.");
    x.reply.headers.emplace_back("Retry-After", std::to_string(retry_after));
    return false;
  }
  if (x.config.authenticator.Allows(table, x.execution_path, x.kind, x.authorization, sent)) {
    if (sign_ins) sign_ins->Succeeded(address);
    return true;
  }
  if (sign_ins) {
    sign_ins->Failed(address, now);
    LogFailedSignIn(x, sent, now);
  }
  RefuseUnauthorized(x.reply);
  return false;
}

// A browser holding the credentials may be led by another site to call an event; an event that
// stores something is refused then. The app's HTTP stack sends neither header, so it never is.
bool RefuseCrossSite(Exchange& x) {
  if (!WritesData(*x.config.event_service.table, x.execution_path)) return true;
  const std::string site = x.request.Header("Sec-Fetch-Site");
  const std::string origin = x.request.Header("Origin");
  bool foreign = EqualsNoCase(Trim(site), "cross-site");
  if (!origin.empty()) {
    const std::string host(Trim(x.request.Header("Host")));
    foreign = foreign || host.empty() ||
              !(EqualsNoCase(origin, "http://" + host) || EqualsNoCase(origin, "https://" + host));
  }
  if (!foreign) return true;
  Plain(x.reply, 403, "Cross-site request refused: this event stores data.");
  return false;
}

bool Gather(Exchange& x) {
  x.params.SetMaxCount(x.config.max_params);
  x.content_type = x.request.Header("Content-Type");
  GatherInput in;
  in.kind = x.kind;
  in.target = x.target;
  size_t q = x.target.find('?');
  in.query = q == std::string::npos ? std::string_view() : std::string_view(x.target).substr(q + 1);
  in.headers = &x.request.headers;
  in.body = x.request.body;
  in.content_type = x.content_type;
  in.name_values = DecodeNameValues(x.kind, in.query, in.content_type, in.body);
  x.gathered = GatherParams(in, x.params);
  return true;
}

// The context of this request; from here on every way out destroys it.
bool CreateContext(Exchange& x) {
  x.context = x.config.event_service.new_context();
  return true;
}

// The route's declared inputs, path parameters and query items join the parameters; the context
// is told who asks.
bool AddRouteParams(Exchange& x) {
  ResolveRoute(*x.config.event_service.table, x.routing_path, x.params);
  ClientInfo& client = x.context->Client();
  client.remote_address = std::string(Trim(x.request.remote_address));
  client.user_agent = std::string(Trim(x.request.Header("User-Agent")));
  client.remote_port = x.request.remote_port;
  client.request_path = x.execution_path;
  x.context->SetWelcomeMessage(x.gathered.flags.welcome_message);
  return true;
}

bool ServeStatusPage(Exchange& x) {
  if (!x.execution_path.empty() && x.execution_path != "/") return true;
  x.reply.status = 200;
  x.reply.content_type = CompleteContentType("text/html");
  x.reply.body = StatusPage(x.config.engine_name);
  return false;
}

bool Dispatch(Exchange& x) {
  // An asynchronous request runs its event here all the same: the flag only fixes what the app
  // is told (see Frame), the event's work must still be done, and done before the connection
  // closes, since nothing of a request outlives it.
  x.outcome = RunRoute(*x.config.event_service.table, *x.context, x.execution_path, x.kind,
                       x.params, x.gathered.flags, x.gathered.has_encode_strings_param);
  x.reply.replayed = x.context->Replayed();
  x.context.reset();  // the connection goes back before the reply is framed
  return true;
}

bool Frame(Exchange& x) {
  if (x.gathered.flags.run_async) {
    x.reply.status = 200;
    x.reply.content_type = CompleteContentType("application/json");
    x.reply.body = std::string(kAsyncReply);
    return false;
  }
  if (x.outcome.reserved) {
    Plain(x.reply, x.outcome.status, x.outcome.result);
    return false;
  }
  FramedReply framed = FrameReply(x.outcome, x.params, x.gathered.flags, x.kind);
  x.reply.status = framed.status;
  if (x.outcome.found) {
    x.reply.content_type = CompleteContentType(x.outcome.content_type);
    x.reply.body =
        framed.has_reply_string ? std::move(framed.reply_string) : std::move(framed.body);
  } else {
    x.reply.content_type = std::string(kDefaultContentType);
    x.reply.body = std::move(framed.body);
  }
  return false;
}

using Stage = bool (*)(Exchange&);

// What needs only the request's head, at a fixed cost however large the request: a refused
// request is answered here, before anything of it is gathered.
constexpr Stage kAdmission[] = {
    RefuseUnsupportedScheme,  // other schemes than Basic, before anything is read
    RefuseTraversal,          // "../" or "..\" anywhere in the target
    ClassifyMethod,           // request kind; 405 and /favicon.ico end here
    FindRoute,                // the path named, from the target alone
    Authenticate,             // 401
    RefuseCrossSite,          // 403 for an event that stores, called from another site
};

constexpr Stage kService[] = {
    Gather,           // headers, query, form and body become parameters
    CreateContext,    // the request's own context
    AddRouteParams,   // the route's parameters; the context told who asks
    ServeStatusPage,  // the root path
    Dispatch,         // the handler runs
    Frame,            // the outcome becomes the reply
};

bool Admit(Exchange& x) {
  for (Stage stage : kAdmission)
    if (!stage(x)) return false;
  return true;
}

void Run(const PipelineConfig& config, const HttpRequest& request, HttpReply& reply) {
  Exchange x{config, request, reply};
  if (!Admit(x)) return;
  for (Stage stage : kService)
    if (!stage(x)) return;
}

}  // namespace

bool AdmitRequest(const PipelineConfig& config, const HttpRequest& head, HttpReply& reply) {
  try {
    Exchange x{config, head, reply};
    return Admit(x);
  } catch (...) {
    // Nothing here is known to throw; whatever did is left for the whole request to meet again.
    reply = HttpReply{};
    return true;
  }
}

void HandleRequest(const PipelineConfig& config, const HttpRequest& request, HttpReply& reply) {
  try {
    ReplyHoldsScope holds(reply.holds);
    Run(config, request, reply);
  } catch (...) {
    TranslatedError error = TranslateError(std::current_exception(), ErrorSite::kPipeline);
    reply = HttpReply{};
    Plain(reply, error.status, error.text, error.content_type);
  }
}

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (EqualsNoCase(n, name)) return v;
  return {};
}

}  // namespace orvane::rest::http
