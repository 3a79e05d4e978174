// The business service on a free loopback port, with its window sink, for integration tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "http_client.hpp"
#include "rest/http/listener.hpp"
#include "rest/protocol/rest_params.hpp"
#include "services/events.hpp"
#include "services/handlers.hpp"

namespace orvane::test {

class ServiceServer {
 public:
  explicit ServiceServer(db::ConnectionSettings database);
  RawReply Get(const std::string& target, std::multimap<std::string, std::string> headers = {});
  RawReply Post(const std::string& target, const std::string& content_type, const std::string& body,
                std::multimap<std::string, std::string> headers = {});
  // A binary request: the list travels in a "binarydata" part, the reply is read back as a list.
  rest::RequestParams Binary(const std::string& event, const rest::RequestParams& sent);
  // A multipart upload of one file part, as the app sends dataset streams.
  RawReply Upload(const std::string& event, const std::string& part_name, const std::string& bytes);
  // The same upload (under another multipart boundary, as a retry may be), its reply cut after
  // the first byte; false when none came.
  bool UploadAndCut(const std::string& event, const std::string& part_name,
                    const std::string& bytes, const std::string& boundary = "Retry7");
  std::vector<services::WindowUpdate> Updates() { return sink_.Drain(); }
  std::vector<std::string> LogLines();  // memINFO lines since the last call
  // The access log's records since the last call.
  std::vector<rest::http::AccessRecord> AccessRecords();
  int Port() const { return listener_.BoundPort(); }
  // The service's environment: its clock may be set, its ledger looked at.
  services::ServiceEnvironment& Environment() { return *env_; }

 private:
  std::shared_ptr<services::ServiceEnvironment> env_;
  services::ActivitySink sink_;
  std::mutex access_mutex_;
  std::vector<rest::http::AccessRecord> access_;
  rest::http::HttpListener listener_;
};

// A connection to the test database, for checking what requests left there.
db::Connection OpenTestDatabase();

}  // namespace orvane::test
