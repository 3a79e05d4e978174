// The event context's plumbing: the connection it opens or borrows, dataset JSON in its
// encoding, the activity log and the clock.
#include "services/event_context.hpp"

#include <atomic>

#include "rest/errors.hpp"
#include "rest/protocol/dataset_json.hpp"

namespace orvane::services {

// The app's texts go out as the old server sent them: ASCII-escaped.
EventContext::EventContext(std::shared_ptr<const ServiceEnvironment> env)
    : rest::RequestContext(rest::TextEncoding::Ascii), env_(std::move(env)) {}

EventContext::~EventContext() {
  // The connection goes back for the next request; the window hears nothing of it, as a
  // request's connection closes silently with it.
  if (env_->pool && connection_.IsOpen()) env_->pool->Release(std::move(connection_));
}

db::Connection& EventContext::Connection() {
  if (!connection_.IsOpen()) {
    if (env_->pool)
      connection_ = env_->pool->Acquire();
    else
      connection_.Open(env_->database);
    if (env_->sink) env_->sink->SetText(ActivityChannel::Status, "Conectado");
    // Statements name one table in different letter cases; say so once when that cannot work.
    static std::atomic<bool> warned{false};
    if (connection_.LowerCaseTableNames() == 0 && !warned.exchange(true))
      Log("Aviso: o banco de dados distingue maiúsculas em nomes de tabelas "
          "(lower_case_table_names=0); use lower_case_table_names=1.");
  }
  return connection_;
}

std::string EventContext::DatasetJson(const db::Table& table, std::string_view table_name,
                                      bool encoded, rest::DataMode mode, std::string_view lead,
                                      size_t tail_room) const {
  rest::DatasetReply json;
  json.SetMode(mode);
  json.SetEncoding(Encoding());
  json.LoadFromDataset(table_name, table, encoded, mode, lead, tail_room);
  return json.TakeJSON();
}

void EventContext::Log(std::string line) const {
  if (env_->sink) env_->sink->AddLine(ActivityChannel::Log, std::move(line));
}

void EventContext::LogAbsorbed(std::string_view step) const {
  rest::TranslatedError error =
      rest::TranslateError(std::current_exception(), rest::ErrorSite::kHandler);
  Log(std::string(step) + ": " + error.log_line);
}

void EventContext::LogDiagnostic(std::string text) const {
  if (env_->sink) env_->sink->AddLine(ActivityChannel::Diagnostics, std::move(text));
}

void EventContext::ShowDiagnostics(std::string text) const {
  if (env_->sink) env_->sink->SetText(ActivityChannel::Diagnostics, std::move(text));
}

UploadLedger* EventContext::Ledger() {
  UploadLedger* ledger = env_->ledger.get();
  if (!ledger) return nullptr;
  const auto at = UploadLedger::Clock::now();
  if (!ledger->Available()) {
    if (!ledger->DueForCheck(at)) return nullptr;
    std::string problem;
    if (!ledger->Ensure(Connection(), problem)) {
      Log(ledger->Warning());
      return nullptr;
    }
  }
  try {
    ledger->PurgeIfDue(Connection(), Now(), env_->retry_window, at);
  } catch (const db::DbError&) {
    LogAbsorbed("Limpeza do registro de envios");
  }
  return ledger;
}

LocalTime EventContext::Now() const {
  return ReadLocalTime(env_->now);
}

}  // namespace orvane::services
