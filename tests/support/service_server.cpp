// The business service for integration tests.
#include "service_server.hpp"

#include "test_db.hpp"

namespace orvane::test {

ServiceServer::ServiceServer(db::ConnectionSettings database) {
  auto env = std::make_shared<services::ServiceEnvironment>();
  env->sink = &sink_;
  env->database = std::move(database);
  env->pool = std::make_shared<db::ConnectionPool>(env->database, db::PoolLimits{});
  listener_.SetServerMethodClass(services::TDM::Class(env));
  listener_.SetAuthenticator(rest::http::TRestAuthBasic("root", "pw"));
  listener_.SetBindAddress("127.0.0.1");
  listener_.SetServicePort(0);
  listener_.SetActive(true);
}

RawReply ServiceServer::Get(const std::string& target,
                            std::multimap<std::string, std::string> headers) {
  Request r;
  r.target = target;
  r.password = "pw";
  r.headers = std::move(headers);
  return Send(Port(), r);
}

RawReply ServiceServer::Post(const std::string& target, const std::string& content_type,
                             const std::string& body,
                             std::multimap<std::string, std::string> headers) {
  Request r;
  r.method = "POST";
  r.target = target;
  r.password = "pw";
  r.headers = std::move(headers);
  r.headers.emplace("Content-Type", content_type);
  r.body = body;
  r.send_body = true;
  return Send(Port(), r);
}

rest::TRestParams ServiceServer::Binary(const std::string& event, const rest::TRestParams& sent) {
  std::string list;
  sent.SaveToStream(list);
  std::string body =
      "--B1\r\nContent-Disposition: form-data; name=\"binarydata\"; filename=\"p\"\r\n\r\n" + list +
      "\r\n--B1--\r\n";
  RawReply reply =
      Post("/" + event, "multipart/form-data; boundary=B1", body, {{"binaryrequest", "true"}});
  rest::TRestParams back;
  if (reply.status == 200)
    back.LoadFromStream(reply.body, true);
  else
    back.AddNew("HTTPSTATUS").SetAsString(std::to_string(reply.status) + " " + reply.body);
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

std::vector<std::string> ServiceServer::LogLines() {
  std::vector<std::string> lines;
  for (auto& u : sink_.Drain())
    if (u.target == services::WindowTarget::memINFO && u.op == services::WindowOp::AddLine)
      lines.push_back(u.text);
  return lines;
}

db::Connection OpenTestDatabase() {
  db::Connection c;
  c.Open(TestDatabase());
  return c;
}

}  // namespace orvane::test
