// The service controller: what the operator's window does, free of any toolkit. It owns the
// listener, the window's own database connection and the window's state; the Qt console, the
// headless program and the tests drive it and show what it reports through a ServerView.
// Everything here runs on one thread (the window's); request threads reach it only through
// the activity sink. A stop never waits there for requests in flight: they finish on a thread
// of the stop's own, and the window hears of it when it next pumps the activity.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "rest/http/listener.hpp"
#include "services/activity_sink.hpp"
#include "services/events.hpp"
#include "services/handlers.hpp"
#include "shell/ini_file.hpp"
#include "shell/install_settings.hpp"
#include "shell/platform.hpp"
#include "shell/server_view.hpp"
#include "shell/settings.hpp"
#include "shell/timer.hpp"

namespace orvane::shell {

struct ControllerOptions {
  std::string ini_path;
  std::string executable_path;  // its modification time is the build line; empty: this program
  std::chrono::milliseconds auto_start_interval{5000};
  std::chrono::milliseconds address_time_limit{5000};  // each address lookup
  int database_check_timeout_s = 5;                    // each attempt of the window's connection
  // The window stops the service when the database cannot be reached at start, and the
  // operator starts it again. A program with no operator keeps serving instead: requests open
  // their own connections once the database is back.
  bool stop_when_database_down = true;
};

class ServiceController {
 public:
  ServiceController(ControllerOptions options, InstallSettings install,
                    services::ActivitySink& sink, ServerView& view, Timer& auto_start_timer);
  ~ServiceController();
  ServiceController(const ServiceController&) = delete;
  ServiceController& operator=(const ServiceController&) = delete;

  // Window creation: build line, settings, addresses; arms the automatic start.
  void Open();

  // Operator commands and window events.
  void Start();
  void Stop();
  void AutoStartTick();
  void SetAutoStart(bool checked);
  void Minimized();
  void Close();  // the close is always refused: the window goes to the notification area
  void Restore();
  void Quit();

  // Field edits; the address is held in upper case.
  void SetDatabaseAddress(const std::string& text);
  void SetDatabasePort(const std::string& text);

  // Reads the file into the fields and applies them; always stops the service. A port that is
  // not an integer fails here with the conversion error.
  void LoadSettings();
  // Saves the fields (a port that is not an integer becomes "9087") and closes the window's
  // database connection.
  void SaveSettings();

  // Hands the queued window updates to the view, in order; waits up to `wait` for the first.
  // Also takes note of stops that have finished (and ends the program once an end waits for
  // nothing more).
  void PumpActivity(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  const WindowState& State() const { return state_; }
  bool Running() const { return listener_.Active(); }
  // True while requests that were in flight when the service stopped still finish. The window
  // shows both buttons and the fields disabled meanwhile: the service is neither running nor
  // ready to be configured and started again.
  bool Stopping() const;
  uint16_t BoundPort() const { return listener_.BoundPort(); }
  uint16_t BoundTlsPort() const { return listener_.BoundTlsPort(); }  // 0 without HTTPS
  int32_t ServicePort() const { return listener_.ServicePort(); }
  bool WindowConnectionOpen() const { return fd_conn_.IsOpen(); }
  // The parameters the window's connection opens with next; the password is the fallback one
  // once the first was refused.
  const db::ConnectionSettings& WindowConnectionParams() const { return fd_conn_params_; }

 private:
  enum class StartResult { kStarted, kNotActivated, kDatabaseDown };

  StartResult TryStart();
  // Stops accepting at once; the wait for requests in flight goes to a thread of its own.
  void DeactivateListener();
  // The buttons and fields as the listener stands: running, stopping or stopped.
  void ShowServiceState();
  void CollectFinishedStops();
  void HideToNotificationArea();
  void LookUpAddresses();
  void CheckUploadLedger();
  bool OpenWindowConnection(std::string& error);
  void CloseWindowConnection() { fd_conn_.Close(); }
  // The data modules' environment follows the fields; only changed while the service is stopped.
  void ApplyEnvironment();
  db::ConnectionSettings DatabaseSettings(const std::string& password) const;
  void Refresh() { view_.ShowState(state_); }

  ControllerOptions options_;
  IniFile ini_;
  InstallSettings install_;
  services::ActivitySink& sink_;
  ServerView& view_;
  Timer& auto_start_timer_;
  WindowState state_;
  std::shared_ptr<services::ServiceEnvironment> env_;
  db::Connection fd_conn_;  // FDConn: the window's own start-up check of the database
  db::ConnectionSettings fd_conn_params_;
  rest::http::HttpListener listener_;
  struct PendingStop {
    std::future<void> done;
    bool serving;  // requests were in flight when it began
  };
  std::vector<PendingStop> stops_;
  bool ending_ = false;  // "Encerrar Programa": the program ends once the stop is through
  bool ended_ = false;
  // Set while a command runs: a message box's modal loop lets the timer tick, and a start must
  // not begin inside another.
  bool busy_ = false;
};

// Build line of the window: "Atualizado em dd/mm/yyyy - hh:nn:ss" in the server's regional
// separators; empty when the file's time cannot be read.
std::string BuildDateLine(const std::string& executable_path);

// Takes every lock in `lock_paths`; when another copy holds one, tells the operator (the
// "Atenção" warning) and returns false, leaving the other copy alone. A lock file that cannot
// be created is no proof of another copy: it is reported in `problem` and skipped.
bool AcquireSingleInstance(const std::vector<std::string>& lock_paths,
                           std::vector<InstanceLock>& held, MessageBoxes& boxes,
                           std::string& problem);

}  // namespace orvane::shell
