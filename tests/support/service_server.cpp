// The business service for integration tests.
#include "service_server.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

#include "test_db.hpp"

namespace orvane::test {
namespace {

// With ORVANE_REPLY_LOG set, every exchange is appended to that file as one line (request, then
// the reply's raw bytes, escaped), so that two builds' replies to the whole suite can be
// compared byte for byte.
void LogExchange(const Request& r, const RawReply& reply) {
  // Read once, at the first exchange; changing the variable later in the process has no effect.
  static const char* path = std::getenv("ORVANE_REPLY_LOG");
  if (!path) return;
  const auto escape = EscapeBytes;
  std::string line = r.method + " " + escape(r.target);
  for (const auto& [name, value] : r.headers) line += " [" + name + ": " + escape(value) + "]";
  // The request body goes in as its length and hash, which keeps the line short. std::hash may
  // differ between standard libraries, so logs compare only between builds that use the same one.
  line += " body " + std::to_string(r.body.size()) + " " +
          std::to_string(std::hash<std::string>{}(r.body)) + " -> " + escape(reply.raw) + "\n";
  // The line is complete before the lock is taken and is appended in one go, so exchanges on
  // several threads do not mix within a line. A file that cannot be opened is passed over without
  // failing the test.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (FILE* f = std::fopen(path, "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace

ServiceServer::ServiceServer(db::ConnectionSettings database) {
  auto env = std::make_shared<services::ServiceEnvironment>();
  // The environment holds a plain pointer to a member of this object, so it must not be used to
  // report anything once the ServiceServer is gone.
  env->sink = &sink_;
  env->database = std::move(database);
  // The pool takes its settings from env->database because `database` has just been moved from.
  env->pool = std::make_shared<db::ConnectionPool>(env->database, db::PoolLimits{});
  env->ledger = std::make_shared<services::UploadLedger>();
  env_ = env;
  listener_.SetEventService(services::MakeEventService(env));
  listener_.SetAuthenticator(rest::http::BasicAuth("root", "pw"));
  // The callback uses this object's mutex and vector. listener_ is declared after them, so it is
  // destroyed first and they outlive it; keep that order.
  listener_.SetAccessLog([this](const rest::http::AccessRecord& r) {
    std::lock_guard lock(access_mutex_);
    access_.push_back(r);
  });
  listener_.SetBindAddress("127.0.0.1");
  // Port 0 lets the system pick a free one, which Port() reads from the listener. Activation comes
  // last, when the event service, the password check and the access log are already in place.
  listener_.SetServicePort(0);
  listener_.SetActive(true);
}

RawReply ServiceServer::Get(const std::string& target,
                            std::multimap<std::string, std::string> headers) {
  Request r;
  r.target = target;
  // Goes with the default user "root" and must match the pair given to BasicAuth in the
  // constructor.
  r.password = "pw";
  r.headers = std::move(headers);
  RawReply reply = Send(Port(), r);
  LogExchange(r, reply);
  return reply;
}

RawReply ServiceServer::Post(const std::string& target, const std::string& content_type,
                             const std::string& body,
                             std::multimap<std::string, std::string> headers) {
  Request r;
  r.method = "POST";
  r.target = target;
  r.password = "pw";
  r.headers = std::move(headers);
  // This adds to the multimap and does not replace, so a Content-Type passed in `headers` would be
  // sent as well.
  r.headers.emplace("Content-Type", content_type);
  r.body = body;
  r.send_body = true;
  RawReply reply = Send(Port(), r);
  LogExchange(r, reply);
  return reply;
}

rest::RequestParams ServiceServer::Binary(const std::string& event,
                                          const rest::RequestParams& sent) {
  std::string list;
  sent.SaveToStream(list);
  // The boundary is fixed, so the list's bytes must not contain a line that starts with "--B1".
  std::string body =
      "--B1\r\nContent-Disposition: form-data; name=\"binarydata\"; filename=\"p\"\r\n\r\n" + list +
      "\r\n--B1--\r\n";
  RawReply reply =
      Post("/" + event, "multipart/form-data; boundary=B1", body, {{"binaryrequest", "true"}});
  rest::RequestParams back;
  // A failure also comes back as a list: its one value, HTTPSTATUS, holds the status and the body,
  // as in "404 no such event", so a test sees the reason where it expected results.
  if (reply.status == 200)
    back.LoadFromStream(reply.body, true);
  else
    back.AddNew("HTTPSTATUS").SetString(std::to_string(reply.status) + " " + reply.body);
  return back;
}

RawReply ServiceServer::Upload(const std::string& event, const std::string& part_name,
                               const std::string& bytes) {
  std::string body =
      "--U1\r\nContent-Disposition: form-data; name=\"" + part_name +
      "\"; filename=\"dados.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes +
      "\r\n--U1--\r\n";
  return Post("/" + event, "multipart/form-data; boundary=U1", body);
}

bool ServiceServer::UploadAndCut(const std::string& event, const std::string& part_name,
                                 const std::string& bytes, const std::string& boundary) {
  Request r;
  r.method = "POST";
  r.target = "/" + event;
  r.password = "pw";
  r.headers.emplace("Content-Type", "multipart/form-data; boundary=" + boundary);
  r.body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part_name +
           "\"; filename=\"dados.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes +
           "\r\n--" + boundary + "--\r\n";
  // Sent through SendAndCut and not Post, so this exchange is not written to the reply log.
  r.send_body = true;
  return SendAndCut(Port(), r);
}

std::vector<rest::http::AccessRecord> ServiceServer::AccessRecords() {
  std::lock_guard lock(access_mutex_);
  // Taking the records and leaving an empty vector happens under one lock, so a record added
  // meanwhile is neither lost nor returned twice.
  return std::exchange(access_, {});
}

std::vector<std::string> ServiceServer::LogLines() {
  std::vector<std::string> lines;
  // Updates() drains the same sink, so what one call takes the other no longer sees, including the
  // updates this filter drops.
  for (auto& u : sink_.Drain())
    if (u.target == services::ActivityChannel::Log && u.op == services::WindowOp::AddLine)
      lines.push_back(u.text);
  return lines;
}

db::Connection OpenTestDatabase() {
  db::Connection c;
  c.Open(TestDatabase());
  return c;
}

}  // namespace orvane::test
