// The event context: what every handler runs on for one request (its database connection,
// opened at the first statement, the activity log, the clock, the reply encoding).
#pragma once

#include <memory>
#include <string>

#include "db/connection.hpp"
#include "db/connection_pool.hpp"
#include "rest/event_table.hpp"
#include "rest/protocol/enums.hpp"
#include "services/activity_sink.hpp"
#include "services/clock.hpp"
#include "services/status_page.hpp"
#include "services/upload_ledger.hpp"

namespace orvane::services {

using rest::RequestParams;

// What every request needs from the installation; shared, read-only while the service runs.
struct ServiceEnvironment {
  ActivitySink* sink = nullptr;  // the window; may be null in tests
  db::ConnectionSettings database;
  std::shared_ptr<db::ConnectionPool> pool;  // null: every request opens its own connection
  StatusPageSettings status_page;            // branding and asset addresses of the SituacaoOSS page
  NowSource now;                             // empty: the system clock
  // The ledger of uploads; null, or not available, stores every upload as it comes.
  std::shared_ptr<UploadLedger> ledger;
  // How long an entry recognises a retry (orders: also only on their day).
  std::chrono::hours retry_window{7 * 24};
};

class EventContext : public rest::RequestContext {
 public:
  explicit EventContext(std::shared_ptr<const ServiceEnvironment> env);
  ~EventContext() override;
  EventContext(const EventContext&) = delete;
  EventContext& operator=(const EventContext&) = delete;

  const ServiceEnvironment& Environment() const { return *env_; }

  // The request's connection, opened (or taken from the pool) at its first statement.
  db::Connection& Connection();
  // Dataset JSON of a table, in the request's data mode and the context's encoding; after
  // `lead`, with room for `tail_room` more bytes (for a reply that wraps it).
  std::string DatasetJson(const db::Table& table, std::string_view table_name, bool encoded,
                          rest::DataMode mode, std::string_view lead = {},
                          size_t tail_room = 0) const;

  void Log(std::string line) const;  // a line of the activity log
  // Called in the catch block of a failure the handler's rules absorb: the failure still leaves
  // a line in the activity log ("step: kind: message"), while the reply stays as the rules say.
  void LogAbsorbed(std::string_view step) const;
  void LogDiagnostic(std::string text) const;    // a line of the diagnostics log
  void ShowDiagnostics(std::string text) const;  // replaces the diagnostics log's text

  LocalTime Now() const;  // the server's local time
  // The ledger when it can be used (old entries purged at most hourly); null otherwise, with a
  // warning in the log at most once an hour.
  UploadLedger* Ledger();
  // "dd/mm/yyyy hh:nn:ss": the regional short date and long time of now.
  std::string NowText() const { return Now().RegionalText(); }

 private:
  std::shared_ptr<const ServiceEnvironment> env_;
  db::Connection connection_;
};

}  // namespace orvane::services
