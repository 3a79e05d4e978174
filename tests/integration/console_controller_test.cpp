// The service controller as the operator meets it, through a fake view: start, stop, the
// automatic start on a clock the test drives, the database check against the real test
// database (and a real closed port), the settings fields, the address lookups against a page
// served on loopback, and the single-instance guard.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "http_client.hpp"
#include "shell/address_lookup.hpp"
#include "shell/service_controller.hpp"
#include "temp_files.hpp"
#include "test_db.hpp"

using namespace orvane;
using namespace std::chrono_literals;
using shell::MessageIcon;

namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

using test::Listening;

// A port nothing listens on.
int ClosedPort() {
  return Listening().Port();
}

// The what-is-my-IP page on loopback: answers every GET with `status` and `body`, or, when
// `silent`, reads the request and never answers.
class PageServer {
 public:
  PageServer(int status, std::string body, bool silent = false)
      : status_(status), body_(std::move(body)), silent_(silent), thread_([this] { Serve(); }) {}
  ~PageServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) test::CloseConnection(fd);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(socket_.Port()) + "/"; }
  int Hits() const { return hits_; }

 private:
  void Serve() {
    while (!stop_) {
      int fd = socket_.Accept(20);
      if (fd < 0) continue;
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        if (test::WaitReadable({fd}, 2000).empty() || !test::ReadSome(fd, request)) break;
      }
      ++hits_;
      if (silent_) {
        held_.push_back(fd);
        continue;
      }
      std::string reply =
          "HTTP/1.1 " + std::to_string(status_) +
          " X\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body_.size()) +
          "\r\nConnection: close\r\n\r\n" + body_;
      test::WriteAll(fd, reply);
      test::CloseConnection(fd);
    }
  }

  int status_;
  std::string body_;
  bool silent_;
  Listening socket_;
  std::atomic<bool> stop_{false};
  std::atomic<int> hits_{0};
  std::vector<int> held_;
  std::thread thread_;
};

struct Message {
  MessageIcon icon;
  std::string caption, text;
};

class FakeView : public shell::ServerView {
 public:
  void ShowState(const shell::WindowState& s) override { state = s; }
  void ApplyLogUpdate(const services::WindowUpdate& u) override { memo.push_back(u); }
  void ShowMessage(MessageIcon icon, const std::string& caption, const std::string& text) override {
    messages.push_back({icon, caption, text});
    if (during_message) during_message();
  }
  void HideToNotificationArea() override { hidden = true; }
  void RestoreWindow() override { hidden = false; }
  void EndProgram() override { ended = true; }

  shell::WindowState state;
  std::vector<services::WindowUpdate> memo;
  std::vector<Message> messages;
  std::function<void()> during_message;  // what happens while a modal box is open
  bool hidden = false;
  bool ended = false;
};

const std::string kServicePassword = "svc-test-pw";

// The installation settings of the test database, overridden by `extra`.
std::map<std::string, std::string> InstallValues(std::map<std::string, std::string> extra = {}) {
  db::ConnectionSettings db = test::TestDatabase();
  std::map<std::string, std::string> v{{"ORVANE_SERVICE_PASSWORD", kServicePassword},
                                       {"ORVANE_DB_PORT", std::to_string(db.port)},
                                       {"ORVANE_DB_NAME", db.database},
                                       {"ORVANE_DB_USER", db.user},
                                       {"ORVANE_DB_PASSWORD", db.password}};
  for (auto& [k, val] : extra) v[k] = val;
  return v;
}

// A controller on a settings file in a temporary directory, with a clock the test moves.
class Console {
 public:
  // `ini`: the settings file's text; empty: no file.
  explicit Console(const std::string& ini,
                   std::map<std::string, std::string> install = InstallValues())
      : timer_([this] { return now_; }) {
    if (!ini.empty()) WriteFile(IniPath(), ini);
    shell::ControllerOptions options;
    options.ini_path = IniPath();
    // Generous: the page answers at once, but under Wine on a busy machine a lookup's thread
    // and socket calls can take more than a second.
    options.address_time_limit = 10s;
    options.database_check_timeout_s = 2;
    controller = std::make_unique<shell::ServiceController>(
        options, shell::InstallSettings::FromMap(install), sink, view, timer_);
  }
  std::string IniPath() const { return dir_.File("ServerOrvane.ini"); }
  // Moves the clock second by second, as a window timer would see it.
  void Advance(std::chrono::seconds by) {
    for (auto s = 0s; s < by; s += 1s) {
      now_ += 1s;
      timer_.Poll();
    }
  }
  bool TimerArmed() const { return timer_.Enabled(); }
  void Tick() { timer_.Poll(); }
  void MoveClock(std::chrono::seconds by) { now_ += by; }

 private:
  TempDir dir_;
  shell::ManualTimer::Clock::time_point now_{};
  shell::ManualTimer timer_;

 public:
  // After what they use: the controller goes first.
  FakeView view;
  services::ActivitySink sink;
  std::unique_ptr<shell::ServiceController> controller;
};

std::string IniFor(int port, const std::string& address = "127.0.0.1") {
  return "[Banco]\r\nEndereco=" + address + "\r\nPorta=" + std::to_string(port) + "\r\n";
}

test::RawReply Hora(int port) {
  test::Request r;
  r.target = "/hora";
  r.password = kServicePassword;
  return test::Send(port, r);
}

bool Accepts(int port) {
  int fd = test::OpenConnection(port);
  if (fd >= 0) test::CloseConnection(fd);
  return fd >= 0;
}

void ExpectStopped(const shell::WindowState& s) {
  EXPECT_TRUE(s.button_start_enabled);
  EXPECT_FALSE(s.button_stop_enabled);
  EXPECT_TRUE(s.fields_enabled);
}

void ExpectRunning(const shell::WindowState& s) {
  EXPECT_FALSE(s.button_start_enabled);
  EXPECT_TRUE(s.button_stop_enabled);
  EXPECT_FALSE(s.fields_enabled);
}

TEST(ConsoleController, StartAndStopShowTheirStatesAndServe) {
  // No network: the page cannot be reached, and the service starts all the same.
  int port = ClosedPort();
  Console c(
      IniFor(port),
      InstallValues({{"ORVANE_IP_PAGE_URL", "http://127.0.0.1:" + std::to_string(ClosedPort())}}));
  c.controller->Open();
  const shell::WindowState& s = c.view.state;
  ExpectStopped(s);
  EXPECT_EQ(s.database_address, "127.0.0.1");
  EXPECT_EQ(s.database_port, std::to_string(port));
  EXPECT_EQ(s.connection_label, "Desconectado");
  EXPECT_TRUE(std::regex_match(s.build_line,
                               std::regex(R"(Atualizado em \d\d/\d\d/\d{4} - \d\d:\d\d:\d\d)")))
      << s.build_line;
  EXPECT_TRUE(std::regex_match(s.local_address, std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
      << s.local_address;
  EXPECT_EQ(s.public_address, "ERRO");
  EXPECT_TRUE(c.controller->WindowConnectionOpen());  // reading the settings opened it
  EXPECT_TRUE(c.TimerArmed());

  c.controller->Start();
  EXPECT_TRUE(c.view.messages.empty());
  ASSERT_TRUE(c.controller->Running());
  EXPECT_EQ(c.controller->BoundPort(), port);
  ExpectRunning(s);
  EXPECT_EQ(s.public_address, "ERRO");
  EXPECT_TRUE(s.window_visible);  // only the automatic start hides the window
  EXPECT_TRUE(c.controller->WindowConnectionOpen());
  EXPECT_EQ(Hora(port).status, 200);

  c.controller->Stop();
  EXPECT_FALSE(c.controller->Running());
  ExpectStopped(s);
  EXPECT_FALSE(c.controller->WindowConnectionOpen());
  EXPECT_FALSE(Accepts(port));
}

TEST(ConsoleController, DatabaseCheckAtStart) {
  db::ConnectionSettings db = test::TestDatabase();
  const std::string wrong = "not-the-password";
  struct Case {
    const char* name;
    std::map<std::string, std::string> install;
    bool started;
    std::string password_used;  // by the window's connection after the start (the fallback,
                                // unset here, once the first password failed for any reason)
  } cases[] = {
      {"password accepted", {}, true, db.password},
      {"fallback accepted",
       {{"ORVANE_DB_PASSWORD", wrong}, {"ORVANE_DB_FALLBACK_PASSWORD", db.password}},
       true,
       db.password},
      {"both refused",
       {{"ORVANE_DB_PASSWORD", wrong}, {"ORVANE_DB_FALLBACK_PASSWORD", wrong}},
       false,
       wrong},
      {"server down", {{"ORVANE_DB_PORT", std::to_string(ClosedPort())}}, false, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Console c(IniFor(ClosedPort()), InstallValues(k.install));
    c.controller->Open();
    c.Advance(5s);  // the automatic start
    EXPECT_EQ(c.controller->Running(), k.started);
    EXPECT_FALSE(c.TimerArmed());  // disarmed either way
    // Compared without printing: the password must not reach the test log.
    EXPECT_TRUE(c.controller->WindowConnectionParams().password == k.password_used);
    if (k.started) {
      EXPECT_TRUE(c.view.messages.empty());
      EXPECT_TRUE(c.view.hidden);
      ExpectRunning(c.view.state);
      continue;
    }
    // One message for the two attempts, then the service stopped and the window left visible.
    ASSERT_EQ(c.view.messages.size(), 1u);
    const Message& m = c.view.messages[0];
    EXPECT_EQ(m.icon, MessageIcon::kNone);
    EXPECT_EQ(m.caption, "Server Orvane");
    const std::string head = "Não é possível conectar ao banco de dados. Erro:\r";
    EXPECT_EQ(m.text.substr(0, head.size()), head);
    EXPECT_GT(m.text.size(), head.size());  // the error's own message follows
    ExpectStopped(c.view.state);
    EXPECT_FALSE(c.view.hidden);
    EXPECT_TRUE(c.view.state.window_visible);
    c.Advance(12s);  // no further attempt
    EXPECT_FALSE(c.controller->Running());
    EXPECT_EQ(c.view.messages.size(), 1u);
  }
}

TEST(ConsoleController, ClickInTheFirstSecondsThenTheAutomaticStartRestartsAndHides) {
  PageServer page(200, "<html><body>Current IP Address: 203.0.113.7</body></html>\n");
  int port = ClosedPort();
  Console c(IniFor(port), InstallValues({{"ORVANE_IP_PAGE_URL", page.Url()}}));
  c.controller->Open();
  EXPECT_EQ(c.view.state.public_address, "203.0.113.7");
  EXPECT_EQ(page.Hits(), 1);

  c.Advance(2s);
  c.controller->Start();
  ASSERT_TRUE(c.controller->Running());
  EXPECT_EQ(page.Hits(), 2);  // every start looks the addresses up again
  EXPECT_FALSE(c.view.hidden);

  c.Advance(3s);  // five seconds after creation: a start again, though the service runs
  EXPECT_EQ(page.Hits(), 3);
  EXPECT_TRUE(c.controller->Running());
  EXPECT_EQ(Hora(port).status, 200);
  EXPECT_TRUE(c.view.hidden);
  EXPECT_FALSE(c.view.state.window_visible);
  EXPECT_FALSE(c.TimerArmed());
  c.Advance(15s);
  EXPECT_EQ(page.Hits(), 3);
  EXPECT_TRUE(c.view.messages.empty());
}

TEST(ConsoleController, CheckBoxArmsAndDisarmsTheAutomaticStart) {
  Console c(IniFor(ClosedPort()));
  c.controller->Open();
  c.Advance(1s);
  c.controller->SetAutoStart(false);
  EXPECT_FALSE(c.view.state.auto_start);
  c.Advance(10s);
  EXPECT_FALSE(c.controller->Running());

  c.controller->SetAutoStart(true);  // a new automatic start five seconds from now
  c.Advance(4s);
  EXPECT_FALSE(c.controller->Running());
  c.Advance(1s);
  EXPECT_TRUE(c.controller->Running());
  EXPECT_TRUE(c.view.hidden);
}

TEST(ConsoleController, AutomaticStartRetriesWhileThePortIsTaken) {
  auto taken = std::make_unique<Listening>(0, true);
  Console c(IniFor(taken->Port()));
  c.controller->Open();
  // A modal box lets the timer tick; a tick then must not start a second start inside the first.
  c.view.during_message = [&] {
    c.MoveClock(6s);
    c.Tick();
  };
  c.Advance(5s);
  ASSERT_EQ(c.view.messages.size(), 1u);
  EXPECT_EQ(c.view.messages[0].icon, MessageIcon::kError);
  EXPECT_FALSE(c.view.messages[0].text.empty());
  EXPECT_FALSE(c.controller->Running());
  ExpectStopped(c.view.state);
  EXPECT_TRUE(c.TimerArmed());  // tried again
  EXPECT_FALSE(c.view.hidden);
  c.view.during_message = nullptr;

  c.Advance(5s);
  EXPECT_EQ(c.view.messages.size(), 2u);
  EXPECT_FALSE(c.controller->Running());

  int port = taken->Port();
  taken.reset();
  c.Advance(5s);
  EXPECT_TRUE(c.controller->Running());
  EXPECT_EQ(c.controller->BoundPort(), port);
  EXPECT_TRUE(c.view.hidden);
  EXPECT_FALSE(c.TimerArmed());
  EXPECT_EQ(c.view.messages.size(), 2u);
}

// A restart stops the service before activating it again; when the activation fails, the
// window shows the service stopped, as it is, and the automatic start tries again.
TEST(ConsoleController, FailedRestartShowsTheServiceStopped) {
  Listening taken(0, true);
  Console c(IniFor(ClosedPort()));
  c.controller->Open();
  c.controller->Start();
  ASSERT_TRUE(c.controller->Running());
  c.controller->SetDatabasePort(std::to_string(taken.Port()));
  c.Advance(5s);
  ASSERT_EQ(c.view.messages.size(), 1u);
  EXPECT_EQ(c.view.messages[0].icon, MessageIcon::kError);
  EXPECT_FALSE(c.controller->Running());
  ExpectStopped(c.view.state);
  EXPECT_TRUE(c.TimerArmed());
  EXPECT_FALSE(c.view.hidden);
}

TEST(ConsoleController, CloseHidesMinimiseHidesRestoreShowsEndEnds) {
  Console c(IniFor(ClosedPort()));
  c.controller->Open();
  c.controller->Start();
  ASSERT_TRUE(c.controller->Running());

  c.controller->Close();
  ASSERT_EQ(c.view.messages.size(), 1u);
  EXPECT_EQ(c.view.messages[0].icon, MessageIcon::kInformation);
  EXPECT_EQ(c.view.messages[0].caption, "Atenção");
  EXPECT_EQ(c.view.messages[0].text, "Não é possível fechar o servidor");
  EXPECT_TRUE(c.view.hidden);
  EXPECT_FALSE(c.view.state.window_visible);
  EXPECT_TRUE(c.controller->Running());  // the service keeps running

  c.controller->Restore();
  EXPECT_FALSE(c.view.hidden);
  EXPECT_TRUE(c.view.state.window_visible);
  c.controller->Minimized();
  EXPECT_TRUE(c.view.hidden);
  EXPECT_FALSE(c.view.ended);
  c.controller->Quit();
  EXPECT_TRUE(c.view.ended);
}

TEST(ConsoleController, SettingsFileAndFields) {
  {
    SCOPED_TRACE("no settings file");
    Console c("");
    c.controller->Open();
    EXPECT_EQ(c.view.state.database_address, "LOCALHOST");
    EXPECT_EQ(c.view.state.database_port, "9087");
    c.controller->SaveSettings();
    EXPECT_EQ(ReadFile(c.IniPath()), "[Banco]\r\nEndereco=LOCALHOST\r\nPorta=9087\r\n");
  }
  {
    SCOPED_TRACE("fields typed by the operator");
    Console c(IniFor(ClosedPort()));
    c.controller->Open();
    c.controller->SetDatabasePort("90a7");
    c.controller->SetDatabaseAddress("db.local");
    EXPECT_EQ(c.view.state.database_address, "DB.LOCAL");
    c.controller->SaveSettings();
    EXPECT_EQ(c.view.state.database_port, "9087");
    EXPECT_EQ(ReadFile(c.IniPath()), "[Banco]\r\nEndereco=DB.LOCAL\r\nPorta=9087\r\n");
    c.controller->LoadSettings();
    EXPECT_EQ(c.controller->ServicePort(), 9087);
    EXPECT_EQ(c.controller->WindowConnectionParams().host, "DB.LOCAL");
    EXPECT_FALSE(c.controller->WindowConnectionOpen());
  }
  {
    SCOPED_TRACE("a port in the file that is not an integer");
    Console c("[Banco]\r\nEndereco=127.0.0.1\r\nPorta=90a7\r\n");
    c.controller->Open();
    ASSERT_EQ(c.view.messages.size(), 1u);
    EXPECT_EQ(c.view.messages[0].icon, MessageIcon::kError);
    EXPECT_EQ(c.view.state.database_port, "90a7");   // shown as read; the next save replaces it
    EXPECT_NE(c.view.state.local_address, "");  // creation went on
  }
}

TEST(ConsoleController, ReadingTheSettingsStopsTheService) {
  int port = ClosedPort();
  Console c(IniFor(port));
  c.controller->Open();
  c.controller->Start();
  ASSERT_EQ(Hora(port).status, 200);
  c.controller->LoadSettings();
  EXPECT_FALSE(c.controller->Running());
  EXPECT_FALSE(Accepts(port));
}

// Stopping the service leaves the requests in flight to finish on their own threads: the
// command returns while one is held in the database, the window shows the service stopping (or
// running again, after a restart) and the held request is answered once the database lets it go.
TEST(ConsoleController, StopsLeaveRequestsInFlightToFinishOffTheWindowsThread) {
  struct Case {
    const char* name;
    std::function<void(Console&)> command;
    bool running_after;  // a start follows the stop
    bool ends;           // the program ends once the held request is answered
  } cases[] = {
      {"Parar", [](Console& c) { c.controller->Stop(); }, false, false},
      {"automatic restart", [](Console& c) { c.Advance(5s); }, true, false},
      {"Encerrar Programa", [](Console& c) { c.controller->Quit(); }, false,
       true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    int port = ClosedPort();
    Console c(IniFor(port));
    c.controller->Open();
    c.controller->Start();
    ASSERT_TRUE(c.controller->Running());

    test::HeldTable held("cidade");
    auto reply = std::async(std::launch::async, [port] {
      test::Request r;
      r.target = "/getCidades";
      r.password = kServicePassword;
      return test::Send(port, r);
    });
    ASSERT_TRUE(held.WaitForWaiting("select * from CIDADE"));

    k.command(c);
    c.controller->PumpActivity();
    EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);  // still held
    EXPECT_EQ(c.controller->Running(), k.running_after);
    EXPECT_FALSE(c.view.ended);
    if (k.running_after) {
      ExpectRunning(c.view.state);
      EXPECT_EQ(Hora(port).status, 200);  // the new listener serves beside the held request
    } else {
      EXPECT_TRUE(c.controller->Stopping());
      EXPECT_FALSE(c.view.state.button_start_enabled);
      EXPECT_FALSE(c.view.state.button_stop_enabled);
      EXPECT_FALSE(c.view.state.fields_enabled);
      EXPECT_FALSE(Accepts(port));
    }

    held.Release();
    EXPECT_EQ(reply.get().status, 200);
    for (auto until = std::chrono::steady_clock::now() + 10s;
         c.controller->Stopping() && std::chrono::steady_clock::now() < until;)
      c.controller->PumpActivity(50ms);
    EXPECT_FALSE(c.controller->Stopping());
    EXPECT_EQ(c.view.ended, k.ends);
    if (k.running_after)
      ExpectRunning(c.view.state);
    else if (!k.ends)
      ExpectStopped(c.view.state);
  }
}

TEST(ConsoleController, RequestThreadUpdatesReachTheViewInOrder) {
  int port = ClosedPort();
  Console c(IniFor(port));
  c.controller->Open();
  c.controller->Start();
  test::Request r;
  r.target = "/getCidades";
  r.password = kServicePassword;
  ASSERT_EQ(test::Send(port, r).status, 200);
  // The access line is posted once the reply is written, so it may come a moment later.
  auto access_line = [&] {
    for (const auto& u : c.view.memo)
      if (u.target == services::ActivityChannel::Diagnostics &&
          u.text.find("/getCidades") != std::string::npos)
        return true;
    return false;
  };
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !access_line() && std::chrono::steady_clock::now() < until;)
    c.controller->PumpActivity(50ms);
  EXPECT_TRUE(access_line());
  EXPECT_EQ(c.view.state.connection_label, "Conectado");

  // Lines posted from several threads keep each thread's order.
  c.view.memo.clear();
  constexpr int kThreads = 4, kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        c.sink.AddLine(services::ActivityChannel::Log,
                       std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& t : threads) t.join();
  c.controller->PumpActivity();
  ASSERT_EQ(c.view.memo.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const auto& u : c.view.memo) {
    int t = std::stoi(u.text.substr(0, u.text.find(':')));
    EXPECT_EQ(std::stoi(u.text.substr(u.text.find(':') + 1)), next[t]++);
  }
}

TEST(AddressLookup, ExternalAddressFromThePage) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool silent;
    const char* expected;
  } cases[] = {
      {"address in a page", 200, "<html><body>Current IP Address: 203.0.113.7</body></html>\n",
       false, "203.0.113.7"},
      {"address alone", 200, " 198.51.100.20\n", false, "198.51.100.20"},
      {"error status", 500, "198.51.100.1", false, "ERRO"},
      {"redirect", 302, "198.51.100.1", false, "ERRO"},
      {"server that never answers", 200, "", true, "ERRO"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    PageServer page(k.status, k.body, k.silent);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(shell::FindPublicAddress(page.Url(), 500ms), k.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(page.Hits(), 1);
  }
  std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  for (const std::string& url :
       {closed, std::string(), std::string("https://127.0.0.1/"), std::string("not a url")})
    EXPECT_EQ(shell::FindPublicAddress(url, 500ms), "ERRO") << url;
}

TEST(SingleInstance, SecondCopyIsToldAndTheFirstKeepsRunning) {
  TempDir dir;
  std::vector<std::string> paths{dir.File("console.lock"), dir.File("ServerOrvane.ini.lock")};
  FakeView first_view, second_view;
  std::vector<shell::InstanceLock> first, second;
  std::string problem;
  ASSERT_TRUE(shell::AcquireSingleInstance(paths, first, first_view, problem));
  EXPECT_TRUE(first_view.messages.empty());
  EXPECT_EQ(first.size(), 2u);

  EXPECT_FALSE(shell::AcquireSingleInstance(paths, second, second_view, problem));
  ASSERT_EQ(second_view.messages.size(), 1u);
  EXPECT_EQ(second_view.messages[0].icon, MessageIcon::kWarning);
  EXPECT_EQ(second_view.messages[0].caption, "Atenção");
  EXPECT_EQ(second_view.messages[0].text,
            "Este programa já está aberto.\rNão posso permitir mais de uma instância aberta.");
  EXPECT_TRUE(second.empty());
  EXPECT_TRUE(first[0].Held() && first[1].Held());

  // A headless server on the same settings file counts as a copy too.
  first.erase(first.begin());
  EXPECT_FALSE(shell::AcquireSingleInstance(paths, second, second_view, problem));

  first.clear();  // the first copy ends
  EXPECT_TRUE(shell::AcquireSingleInstance(paths, second, second_view, problem));
  EXPECT_TRUE(problem.empty());

  // A lock that cannot be created is reported, not taken for another copy.
  std::vector<shell::InstanceLock> third;
  EXPECT_TRUE(
      shell::AcquireSingleInstance({dir.File("missing/dir.lock")}, third, second_view, problem));
  EXPECT_NE(problem.find("missing"), std::string::npos);
}

#if !defined(_WIN32)
// Users, file modes, links and FIFOs of a POSIX system.

// Runs `body` in a child process as the unprivileged user "nobody" and returns its exit status
// (-1 when it could not run as that user).
int AsNobody(const std::function<int()>& body) {
  passwd* nobody = getpwnam("nobody");
  if (!nobody) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
      _exit(255);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST(SingleInstance, CopyOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "running a copy as another user needs root";
  TempDir dir;
  std::filesystem::permissions(
      dir.File(""), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
  std::vector<std::string> paths{dir.File("ServerOrvane.ini.lock")};
  mode_t old_mask = umask(077);  // a strict umask must not shut other users out of the lock
  FakeView first_view;
  std::vector<shell::InstanceLock> first;
  std::string problem;
  bool acquired = shell::AcquireSingleInstance(paths, first, first_view, problem);
  umask(old_mask);
  ASSERT_TRUE(acquired) << problem;

  // 0: refused with the message; 1: ran on; 2: refused otherwise.
  auto second_copy = [&] {
    FakeView view;
    std::vector<shell::InstanceLock> held;
    std::string trouble;
    if (shell::AcquireSingleInstance(paths, held, view, trouble)) return 1;
    bool told = view.messages.size() == 1 && view.messages[0].icon == MessageIcon::kWarning &&
                view.messages[0].caption == "Atenção" &&
                view.messages[0].text ==
                    "Este programa já está aberto.\rNão posso permitir mais de uma instância "
                    "aberta.";
    return told ? 0 : 2;
  };
  EXPECT_EQ(AsNobody(second_copy), 0);
  EXPECT_TRUE(first[0].Held());

  // Readable by all, to be locked; writable by its owner only.
  struct stat st {};
  ASSERT_EQ(stat(paths[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, 0u);

  first.clear();  // the first copy ends: the other user's copy runs
  EXPECT_EQ(
      AsNobody([&] {
        std::vector<shell::InstanceLock> held;
        std::string trouble;
        FakeView view;
        return shell::AcquireSingleInstance(paths, held, view, trouble) && trouble.empty() ? 0 : 1;
      }),
      0);
}

// A name planted where a lock file goes must not lead the lock elsewhere: such a lock is
// reported as a problem (no guard), never followed, and nothing is created through it.
TEST(SingleInstance, LockFileThatIsNotAPlainFileIsRefused) {
  TempDir dir;
  const std::string target = dir.File("target");
  struct Case {
    const char* name;
    std::function<void(const std::string& lock)> plant;
  } cases[] = {
      {"link to a file that does not exist",
       [&](const std::string& lock) { std::filesystem::create_symlink(target, lock); }},
      {"link to the settings file",
       [&](const std::string& lock) {
         WriteFile(dir.File("ServerOrvane.ini"), "[Banco]\r\n");
         std::filesystem::create_symlink(dir.File("ServerOrvane.ini"), lock);
       }},
      {"FIFO", [](const std::string& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string lock = dir.File("planted" + std::to_string(n++) + ".lock");
    k.plant(lock);
    FakeView view;
    std::vector<shell::InstanceLock> held;
    std::string problem;
    EXPECT_TRUE(shell::AcquireSingleInstance({lock}, held, view, problem));
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(view.messages.empty());
    EXPECT_NE(problem.find(lock), std::string::npos) << problem;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

#endif

}  // namespace
