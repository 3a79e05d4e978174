// Service controller: start, stop, the automatic start, the settings and the window's state.
#include "shell/service_controller.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "rest/http/reply_memory.hpp"
#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"
#include "shell/address_lookup.hpp"

namespace orvane::shell {
namespace {

class BusyScope {
 public:
  explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyScope() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

ServiceController::ServiceController(ControllerOptions options, InstallSettings install,
                                     services::ActivitySink& sink, ServerView& view,
                                     Timer& auto_start_timer)
    : options_(std::move(options)),
      ini_(options_.ini_path),
      install_(std::move(install)),
      sink_(sink),
      view_(view),
      auto_start_timer_(auto_start_timer) {
  if (options_.executable_path.empty()) options_.executable_path = ExecutablePath();
  state_.database_address = rest::ToUpper(kDefaultAddress);
  state_.database_port = kDefaultPort;
  // The hidden list holds the database the connections use: the installation's name, "roziza"
  // by default rather than "ROZIZA". A server that tells database names apart by letter case
  // (MariaDB on Linux unless lower_case_table_names is set) finds the business's database only
  // under its lower-case name.
  state_.database_name = install_.db_name;
  ApplyEnvironment();
  listener_.SetLimits(install_.limits);
  rest::http::LargeReplies().SetBudget(static_cast<size_t>(install_.large_reply_mb) << 20);
  listener_.SetBindAddress(install_.listen_address);
  if (install_.tls_port != 0)
    listener_.SetTls(install_.tls_port, install_.tls_cert_file, install_.tls_key_file);
  listener_.SetPlainHttp(!install_.https_only);
  if (install_.access_log) {
    listener_.SetAccessLog([this](const rest::http::AccessRecord& r) {
      sink_.AddLine(services::ActivityChannel::Diagnostics,
                    fmt::format("{} {} {} {} {} {:.1f}ms{}", r.client, r.method, r.path, r.status,
                                r.bytes, r.milliseconds, r.replayed ? " repetido" : ""));
    });
  }
  listener_.SetActivityLog(
      [this](std::string line) { sink_.AddLine(services::ActivityChannel::Log, std::move(line)); });
  auto_start_timer_.SetInterval(options_.auto_start_interval);
  auto_start_timer_.SetOnTimer([this] { AutoStartTick(); });
}

ServiceController::~ServiceController() {
  // The view may already be gone: no window updates from here on. The listener stops in its
  // own destructor, letting requests in flight finish; so do the stops still under way (their
  // requests write to the sink through this object).
  auto_start_timer_.SetEnabled(false);
  auto_start_timer_.SetOnTimer(nullptr);
  for (auto& stop : stops_) stop.done.wait();
}

void ServiceController::Open() {
  BusyScope busy(busy_);
  state_.build_line = BuildDateLine(options_.executable_path);
  CloseWindowConnection();
  try {
    LoadSettings();
  } catch (const std::exception& e) {
    // A port that is not an integer: the fields show what the file holds and the next start
    // saves "9087" over it.
    view_.ShowMessage(MessageIcon::kError, kAppTitle, e.what());
  }
  LookUpAddresses();
  Refresh();
  // The five seconds count from when the window is ready.
  auto_start_timer_.SetEnabled(state_.auto_start);
}

void ServiceController::SetDatabaseAddress(const std::string& text) {
  state_.database_address = rest::ToUpper(text);
  Refresh();
}

void ServiceController::SetDatabasePort(const std::string& text) {
  state_.database_port = text;
  Refresh();
}

void ServiceController::ApplyEnvironment() {
  auto env = std::make_shared<services::ServiceEnvironment>();
  env->sink = &sink_;
  env->database = DatabaseSettings(install_.db_password);
  env->pool = std::make_shared<db::ConnectionPool>(env->database, install_.db_pool);
  env->status_page = install_.status_page;
  env->ledger = std::make_shared<services::UploadLedger>();
  env->retry_window = std::chrono::hours(24 * install_.retry_window_days);
  env_ = env;
  listener_.SetEventService(services::MakeEventService(env_));
}

db::ConnectionSettings ServiceController::DatabaseSettings(const std::string& password) const {
  return install_.Database(
      state_.database_address.empty() ? std::string(kDefaultAddress) : state_.database_address,
      password);
}

void ServiceController::LoadSettings() {
  ConnectionSettings fields = ReadConnectionSettings(ini_);
  state_.database_address = fields.address;
  state_.database_port = fields.port;
  DeactivateListener();
  ShowServiceState();
  ApplyEnvironment();
  listener_.SetAuthenticator(
      rest::http::BasicAuth(install_.service_user, install_.service_password));

  CloseWindowConnection();
  fd_conn_params_ = DatabaseSettings(install_.db_password);
  fd_conn_params_.connect_timeout_s = options_.database_check_timeout_s;
  std::string refused;
  if (!OpenWindowConnection(refused)) {
    // Whatever the reason, the next attempt uses the fallback password.
    fd_conn_params_.password = install_.db_fallback_password;
  }
  listener_.SetServicePort(rest::ParseInt32(state_.database_port));
}

void ServiceController::SaveSettings() {
  if (!IsIntegerText(state_.database_port)) {
    state_.database_port = kDefaultPort;
    Refresh();
  }
  ConnectionSettings fields{state_.database_address, state_.database_port};
  WriteConnectionSettings(ini_, fields);
  CloseWindowConnection();
}

bool ServiceController::OpenWindowConnection(std::string& error) {
  if (fd_conn_.IsOpen()) return true;
  try {
    fd_conn_.Open(fd_conn_params_);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    fd_conn_.Close();
    return false;
  }
}

void ServiceController::LookUpAddresses() {
  state_.local_address = FindLocalAddress(options_.address_time_limit);
  state_.public_address = FindPublicAddress(install_.ip_page_url, options_.address_time_limit);
  Refresh();
}

ServiceController::StartResult ServiceController::TryStart() {
  try {
    SaveSettings();
    CloseWindowConnection();
    LoadSettings();
    listener_.SetActive(true);
  } catch (const std::exception& e) {
    view_.ShowMessage(MessageIcon::kError, kAppTitle, e.what());
    return StartResult::kNotActivated;
  }
  ShowServiceState();
  LookUpAddresses();

  std::string error;
  if (OpenWindowConnection(error)) {
    CheckUploadLedger();
    return StartResult::kStarted;
  }
  view_.ShowMessage(MessageIcon::kNone, kAppTitle, std::string(kDatabaseDownText) + "\r" + error);
  if (OpenWindowConnection(error) || !options_.stop_when_database_down)
    return StartResult::kStarted;
  Stop();
  auto_start_timer_.SetEnabled(false);
  return StartResult::kDatabaseDown;
}

// The ledger of uploads is created now when it is missing; without it the service serves as
// before, and says so now and every hour.
void ServiceController::CheckUploadLedger() {
  std::string problem;
  if (!env_->ledger->Ensure(fd_conn_, problem))
    sink_.AddLine(services::ActivityChannel::Log, env_->ledger->Warning());
}

void ServiceController::Start() {
  if (busy_ || ending_) return;
  BusyScope busy(busy_);
  TryStart();
}

void ServiceController::Stop() {
  DeactivateListener();
  CloseWindowConnection();
  ShowServiceState();
}

void ServiceController::DeactivateListener() {
  std::unique_ptr<rest::http::HttpListener::Stopping> stopping = listener_.Deactivate();
  if (!stopping) return;
  bool serving = stopping->RequestsInFlight() > 0;
  // The port is already free, so a start need not wait for this either.
  stops_.push_back(
      {std::async(std::launch::async, [s = std::move(stopping)] { s->Wait(); }), serving});
}

bool ServiceController::Stopping() const {
  return std::any_of(stops_.begin(), stops_.end(),
                     [](const PendingStop& stop) { return stop.serving; });
}

void ServiceController::ShowServiceState() {
  bool running = listener_.Active();
  bool stopping = !running && Stopping();
  state_.button_start_enabled = !running && !stopping && !ending_;
  state_.button_stop_enabled = running;
  state_.fields_enabled = !running && !stopping;
  Refresh();
}

void ServiceController::CollectFinishedStops() {
  bool was_stopping = Stopping();
  std::erase_if(stops_, [](const PendingStop& stop) {
    return stop.done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  if (was_stopping != Stopping()) ShowServiceState();
  if (ending_ && !ended_ && !Stopping()) {
    ended_ = true;
    view_.EndProgram();
  }
}

void ServiceController::AutoStartTick() {
  if (busy_ || ending_) return;  // a tick during a start's message box, or the program ends
  BusyScope busy(busy_);
  // Starts (or restarts) whether or not the button is enabled. A failed start leaves the timer
  // as it is: armed after an activation error, so it tries again; disarmed when the database
  // was down.
  if (TryStart() != StartResult::kStarted) return;
  HideToNotificationArea();
  auto_start_timer_.SetEnabled(false);
}

void ServiceController::SetAutoStart(bool checked) {
  state_.auto_start = checked;
  auto_start_timer_.SetEnabled(checked);
  Refresh();
}

void ServiceController::HideToNotificationArea() {
  state_.window_visible = false;
  Refresh();
  view_.HideToNotificationArea();
}

void ServiceController::Minimized() {
  HideToNotificationArea();
}

void ServiceController::Close() {
  view_.ShowMessage(MessageIcon::kInformation, kAttentionCaption, kCannotCloseText);
  HideToNotificationArea();
}

void ServiceController::Restore() {
  state_.window_visible = true;
  Refresh();
  view_.RestoreWindow();
}

void ServiceController::Quit() {
  // The program ends cleanly, once requests in flight have finished; until then the window
  // answers and shows the service stopping.
  ending_ = true;
  auto_start_timer_.SetEnabled(false);
  DeactivateListener();
  CloseWindowConnection();
  ShowServiceState();
  CollectFinishedStops();
}

void ServiceController::PumpActivity(std::chrono::milliseconds wait) {
  for (auto& update : sink_.Drain(wait)) {
    if (update.target != services::ActivityChannel::Status) {
      view_.ApplyLogUpdate(update);
      continue;
    }
    if (update.op == services::WindowOp::Clear)
      state_.connection_label.clear();
    else
      state_.connection_label = std::move(update.text);
    Refresh();
  }
  view_.ActivityShown();
  CollectFinishedStops();
}

std::string BuildDateLine(const std::string& executable_path) {
  std::optional<std::time_t> modified = FileModificationTime(executable_path);
  if (!modified) return {};
  std::tm tm = LocalTime(*modified);
  const rest::Regional& r = rest::ServerRegional();
  return fmt::format("Atualizado em {:02}{}{:02}{}{:04} - {:02}{}{:02}{}{:02}", tm.tm_mday,
                     r.date_separator, tm.tm_mon + 1, r.date_separator, tm.tm_year + 1900,
                     tm.tm_hour, r.time_separator, tm.tm_min, r.time_separator, tm.tm_sec);
}

bool AcquireSingleInstance(const std::vector<std::string>& lock_paths,
                           std::vector<InstanceLock>& held, MessageBoxes& boxes,
                           std::string& problem) {
  for (const auto& path : lock_paths) {
    InstanceLock lock;
    std::string error;
    switch (lock.Acquire(path, error)) {
      case InstanceLock::Result::kAcquired:
        held.push_back(std::move(lock));
        break;
      case InstanceLock::Result::kFailed:
        problem += (problem.empty() ? "" : "; ") + error;
        break;
      case InstanceLock::Result::kHeldElsewhere:
        held.clear();
        boxes.ShowMessage(MessageIcon::kWarning, kAttentionCaption, kSecondCopyText);
        return false;
    }
  }
  return true;
}

}  // namespace orvane::shell
