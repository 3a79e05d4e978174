// The Win32 operator window, serverorvane-console.exe, as a real process on a display (Wine on a
// virtual X server): driven through the messages its own controls, close button and
// notification icon send, and read back through its controls. The automatic start serving
// /hora, Start and Stop, close hiding the window, the notification icon bringing it back, the
// second copy refused, the database check at start, and the log lines of real requests.
//
// ORVANE_CONSOLE_EXE names the program; ORVANE_TEST_DB_ENV the test database. With
// ORVANE_CONSOLE_SCREENSHOT=FILE, Screenshot.Window leaves the window on screen with a few
// requests in its log, writes its place on the screen to FILE and waits for FILE.done.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "shell/platform.hpp"
#include "shell/win32/window_ids.hpp"
#include "temp_files.hpp"
#include "test_db.hpp"

using namespace orvane;
using namespace orvane::shell::win32;
using namespace std::chrono_literals;

namespace {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
}

int FreePort() {
  test::Listening l;
  return l.Port();
}

DWORD WindowProcess(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

std::wstring ClassName(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// The text of a window of another process: sent as WM_GETTEXT, which an EDIT control answers
// with its contents.
std::string TextOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
    return "<no answer>";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, 5000, &got);
  text.resize(got);
  return shell::WideToUtf8(text);
}

// Top-level windows of one process with the given class.
std::vector<HWND> TopLevelWindows(DWORD pid, const std::wstring& window_class) {
  struct Query {
    DWORD pid;
    std::wstring window_class;
    std::vector<HWND> found;
  } q{pid, window_class, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM lp) -> BOOL {
        auto* q = reinterpret_cast<Query*>(lp);
        if (WindowProcess(hwnd) == q->pid && ClassName(hwnd) == q->window_class)
          q->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&q));
  return q.found;
}

// A message box as the operator sees it.
struct Box {
  HWND hwnd = nullptr;
  std::string caption;
  std::string text;
  bool has_icon = false;
};

Box ReadBox(HWND box) {
  Box b{box, TextOf(box), {}, false};
  EnumChildWindows(
      box,
      [](HWND child, LPARAM lp) -> BOOL {
        auto* b = reinterpret_cast<Box*>(lp);
        if (ClassName(child) != L"Static") return TRUE;
        if (GetWindowLongW(child, GWL_STYLE) & SS_ICON) {
          b->has_icon = b->has_icon ||
                        (IsWindowVisible(child) && SendMessageW(child, STM_GETICON, 0, 0) != 0);
        } else {
          std::string text = TextOf(child);
          if (text.size() > b->text.size()) b->text = text;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&b));
  return b;
}

// The program under test, started with its own settings file and installation settings.
class Console {
 public:
  Console(const std::filesystem::path& ini, const std::map<std::wstring, std::wstring>& env) {
    for (const auto& [k, v] : env) SetEnvironmentVariableW(k.c_str(), v.c_str());
    const char* exe = std::getenv("ORVANE_CONSOLE_EXE");
    if (!exe) throw std::runtime_error("ORVANE_CONSOLE_EXE is not set: run through ctest");
    std::wstring command =
        L"\"" + shell::Utf8ToWide(exe) + L"\" --config \"" + ini.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi_))
      throw std::runtime_error("cannot start the console");
  }
  ~Console() {
    if (Running()) {
      if (hwnd_) PostMessageW(hwnd_, WM_COMMAND, kMenuEndProgram, 0);
      if (WaitForSingleObject(pi_.hProcess, 15000) != WAIT_OBJECT_0)
        TerminateProcess(pi_.hProcess, 1);
    }
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  DWORD Pid() const { return pi_.dwProcessId; }
  bool Running() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
  // Waits for the end of the process; its exit code, or -1 when it still runs.
  int WaitForExit(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<int>(code);
  }

  // The main window, once it is on screen.
  HWND Window(std::chrono::milliseconds limit = 30s) {
    WaitUntil(
        [&] {
          for (HWND h : TopLevelWindows(Pid(), kWindowClass))
            if (IsWindowVisible(h)) hwnd_ = h;
          return hwnd_ != nullptr;
        },
        limit);
    return hwnd_;
  }
  HWND Control(int id) const { return GetDlgItem(hwnd_, id); }
  std::string Text(int id) const { return TextOf(Control(id)); }
  bool Enabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }
  bool Visible() const { return IsWindowVisible(hwnd_) != FALSE; }
  // The buttons and fields as the service stands: running, or stopped and ready to start.
  bool ShowsService(bool running) const {
    return Enabled(kButtonStart) == !running && Enabled(kButtonStop) == running &&
           Enabled(kDatabaseAddress) == !running && Enabled(kDatabasePort) == !running;
  }

  // What a click sends the window.
  void Click(int id) const {
    PostMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Control(id)));
  }
  void SetCheckBox1(bool checked) const {
    SendMessageW(Control(kAutoStart), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    Click(kAutoStart);
  }
  void Menu(int id) const { PostMessageW(hwnd_, WM_COMMAND, id, 0); }
  void TrayMouse(UINT mouse_message) const {
    PostMessageW(hwnd_, kTrayMessage, kTrayIconId, mouse_message);
  }
  void Post(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { PostMessageW(hwnd_, msg, wp, lp); }

  // The message box the program shows next.
  Box WaitForBox(std::chrono::milliseconds limit = 20s) const {
    HWND box = nullptr;
    WaitUntil(
        [&] {
          for (HWND h : TopLevelWindows(Pid(), L"#32770"))
            if (IsWindowVisible(h)) box = h;
          return box != nullptr;
        },
        limit);
    return box ? ReadBox(box) : Box{};
  }
  bool NoBox() const {
    for (HWND h : TopLevelWindows(Pid(), L"#32770"))
      if (IsWindowVisible(h)) return false;
    return true;
  }
  static void Dismiss(const Box& box) { PostMessageW(box.hwnd, WM_COMMAND, IDOK, 0); }

  // True when the program's icon is in the notification area: the shell knows it by window and
  // id, and changes only an icon it has.
  bool HasNotificationIcon() const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd_;
    nid.uID = kTrayIconId;
    nid.uFlags = NIF_TIP;
    lstrcpynW(nid.szTip, L"Server Orvane", ARRAYSIZE(nid.szTip));
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
  }

 private:
  PROCESS_INFORMATION pi_{};
  HWND hwnd_ = nullptr;
};

class Win32Console : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::TestDatabase();
    port_ = FreePort();
    WriteSettings(port_);
  }
  void WriteSettings(int port) {
    test::WriteFile(
        ini_, "[Banco]\r\nEndereco=" + db_.host + "\r\nPorta=" + std::to_string(port) + "\r\n");
  }
  std::map<std::wstring, std::wstring> Env(int db_port = 0) const {
    return {{L"ORVANE_SERVICE_PASSWORD", shell::Utf8ToWide(kPassword)},
            {L"ORVANE_DB_PORT", std::to_wstring(db_port ? db_port : db_.port)},
            {L"ORVANE_DB_PASSWORD", shell::Utf8ToWide(db_.password)},
            {L"ORVANE_DB_NAME", shell::Utf8ToWide(db_.database)},
            {L"ORVANE_IP_PAGE_URL", L""}};
  }
  test::RawReply Get(const std::string& target) const {
    test::Request r;
    r.target = target;
    r.password = kPassword;
    try {
      return test::Send(port_, r);
    } catch (const std::runtime_error&) {
      return {};  // refused: status 0
    }
  }
  bool Serves() const {
    test::RawReply reply = Get("/hora");
    return reply.status == 200 &&
           std::regex_match(reply.body, std::regex(R"(\{"HORA":"\d\d:\d\d:\d\d"\})"));
  }
  bool Refused() const { return Get("/hora").status == 0; }
  // Started with the automatic start turned off before it comes.
  std::unique_ptr<Console> StartWithoutAutomaticStart() {
    auto c = std::make_unique<Console>(ini_, Env());
    EXPECT_TRUE(c->Window()) << "no window";
    c->SetCheckBox1(false);
    return c;
  }

  static constexpr const char* kPassword = "svc-window-test";
  test::TempDir dir_{"win32-console"};
  std::filesystem::path ini_ = dir_.Path() / "ServerOrvane.ini";
  db::ConnectionSettings db_;
  int port_ = 0;
};

TEST_F(Win32Console, StartsItselfAfterFiveSecondsGoesToTheIconAndServes) {
  Console c(ini_, Env());
  HWND w = c.Window();
  ASSERT_TRUE(w) << "no window";

  // The window as it opens: caption, client size, the controls and their texts.
  EXPECT_EQ(TextOf(w), "Server Orvane");
  RECT client{};
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, 742);
  EXPECT_EQ(client.bottom, 490);
  LONG style = GetWindowLongW(w, GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & (WS_MAXIMIZEBOX | WS_THICKFRAME));
  const std::map<int, std::string> texts = {
      {kButtonStart, "Iniciar"},
      {kButtonStop, "Parar"},
      {kStatusCaption, "Status"},
      {kConnectionLabel, "Desconectado"},
      {kDatabaseCaption, "Banco de Dados"},
      {kDatabaseAddress, "127.0.0.1"},
      {kPortCaption, "Porta"},
      {kDatabasePort, std::to_string(port_)},
      {kLocalAddressCaption, "IP Interno:"},
      {kPublicAddressCaption, "IP Externo:"},
      {kPublicAddress, "ERRO"},
      {kAppVersion, "Versão do APP: 107.0"},
      {kAutoStart, "Minimizar ao Iniciar"},
  };
  for (const auto& [id, text] : texts) EXPECT_EQ(c.Text(id), text) << "control " << id;
  EXPECT_TRUE(std::regex_match(c.Text(kBuildLine),
                               std::regex(R"(Atualizado em \d\d/\d\d/\d{4} - \d\d:\d\d:\d\d)")))
      << c.Text(kBuildLine);
  EXPECT_TRUE(std::regex_match(c.Text(kLocalAddress), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
  EXPECT_EQ(SendMessageW(c.Control(kAutoStart), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_FALSE(IsWindowVisible(c.Control(kDatabaseList)));
  EXPECT_TRUE(IsWindowVisible(c.Control(kActivityLog)));
  EXPECT_FALSE(IsWindowVisible(c.Control(kDiagnosticsLog)));
  EXPECT_TRUE(c.ShowsService(false));
  EXPECT_TRUE(c.HasNotificationIcon());
  EXPECT_TRUE(Refused()) << "serving before the automatic start";

  // Five seconds on: started, hidden to the icon.
  ASSERT_TRUE(WaitUntil([&] { return Serves(); }, 30s)) << "the automatic start did not serve";
  EXPECT_TRUE(WaitUntil([&] { return !c.Visible(); }, 5s)) << "the window did not hide";
  EXPECT_TRUE(IsIconic(w));
  EXPECT_TRUE(c.HasNotificationIcon());
  EXPECT_TRUE(WaitUntil([&] { return c.ShowsService(true); }, 5s));
  EXPECT_TRUE(c.NoBox());

  // "Encerrar Programa" ends the program and the service with it.
  c.Menu(kMenuEndProgram);
  EXPECT_EQ(c.WaitForExit(15s), 0);
  EXPECT_TRUE(Refused());
}

TEST_F(Win32Console, StartStopCloseAndTheIconBringingItBack) {
  std::unique_ptr<Console> c = StartWithoutAutomaticStart();
  ASSERT_TRUE(c->Running());

  c->Click(kButtonStart);
  ASSERT_TRUE(WaitUntil([&] { return Serves(); }, 30s)) << "Iniciar did not start the service";
  EXPECT_TRUE(WaitUntil([&] { return c->ShowsService(true); }, 5s));
  EXPECT_TRUE(c->Visible()) << "a start by hand leaves the window where it is";

  c->Click(kButtonStop);
  EXPECT_TRUE(WaitUntil([&] { return Refused(); }, 10s)) << "Parar did not stop the service";
  EXPECT_TRUE(WaitUntil([&] { return c->ShowsService(false); }, 10s));

  // Start again, then close: refused with the box, and the window goes to the icon while the
  // service keeps serving.
  c->Click(kButtonStart);
  ASSERT_TRUE(WaitUntil([&] { return Serves(); }, 30s));
  c->Post(WM_CLOSE);
  Box box = c->WaitForBox();
  EXPECT_EQ(box.caption, "Atenção");
  EXPECT_EQ(box.text, "Não é possível fechar o servidor");
  EXPECT_TRUE(box.has_icon);
  Console::Dismiss(box);
  EXPECT_TRUE(WaitUntil([&] { return !c->Visible(); }, 5s)) << "close did not hide the window";
  EXPECT_TRUE(c->Running());
  EXPECT_TRUE(c->HasNotificationIcon());
  EXPECT_TRUE(Serves());

  // Double-click on the icon, then minimise and "Restaurar".
  c->TrayMouse(WM_LBUTTONDBLCLK);
  EXPECT_TRUE(WaitUntil([&] { return c->Visible() && !IsIconic(c->Window()); }, 5s));
  c->Post(WM_SYSCOMMAND, SC_MINIMIZE);
  EXPECT_TRUE(WaitUntil([&] { return !c->Visible(); }, 5s)) << "minimise did not hide the window";
  c->Menu(kMenuRestore);
  EXPECT_TRUE(WaitUntil([&] { return c->Visible() && !IsIconic(c->Window()); }, 5s));
  EXPECT_TRUE(c->NoBox());
}

TEST_F(Win32Console, ASecondCopyIsRefusedAndTheFirstGoesOn) {
  std::unique_ptr<Console> first = StartWithoutAutomaticStart();
  Console second(ini_, Env());
  Box box = second.WaitForBox();
  EXPECT_EQ(box.caption, "Atenção");
  EXPECT_EQ(box.text,
            "Este programa já está aberto.\r\nNão posso permitir mais de uma instância aberta.");
  EXPECT_TRUE(box.has_icon);
  EXPECT_TRUE(TopLevelWindows(second.Pid(), kWindowClass).empty());
  Console::Dismiss(box);
  EXPECT_EQ(second.WaitForExit(10s), 0);
  EXPECT_TRUE(first->Running());
  EXPECT_TRUE(first->Visible());
}

TEST_F(Win32Console, DatabaseDownAtTheAutomaticStartSaysSoAndStaysStopped) {
  int closed = FreePort();
  Console c(ini_, Env(closed));
  ASSERT_TRUE(c.Window());
  Box box = c.WaitForBox(30s);
  EXPECT_EQ(box.caption, "Server Orvane");
  EXPECT_EQ(box.text.rfind("Não é possível conectar ao banco de dados. Erro:\r\n", 0), 0u)
      << box.text;
  EXPECT_FALSE(box.has_icon);
  Console::Dismiss(box);
  EXPECT_TRUE(WaitUntil([&] { return c.ShowsService(false); }, 10s));
  EXPECT_TRUE(c.Visible());
  EXPECT_TRUE(Refused());
}

TEST_F(Win32Console, RequestsWriteTheirLinesToTheLogInOrder) {
  std::unique_ptr<Console> c = StartWithoutAutomaticStart();
  c->Click(kButtonStart);
  ASSERT_TRUE(WaitUntil([&] { return Serves(); }, 30s));
  const std::vector<std::string> targets = {"/getClientes?cod=1", "/hora", "/getClientes?cod=2",
                                            "/hora"};
  for (const auto& t : targets) ASSERT_EQ(Get(t).status, 200) << t;
  // Each getClientes writes two lines to memINFO; the access log (the hidden Memo1) one line per
  // request, after the /hora that showed the service up.
  // Both logs drain on the window's timer: wait for the last request's lines in each.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::string log = c->Text(kActivityLog), access = c->Text(kDiagnosticsLog);
        return std::count(log.begin(), log.end(), '\n') >= 3 &&
               std::count(access.begin(), access.end(), '\n') >= 4;
      },
      10s))
      << c->Text(kActivityLog) << c->Text(kDiagnosticsLog);
  std::string log = c->Text(kActivityLog);
  EXPECT_TRUE(std::regex_match(
      log, std::regex(R"((Consulta de Clientes \d\d/\d\d/\d{4} \d\d:\d\d:\d\d(\r\n)?){4})")))
      << log;
  EXPECT_EQ(c->Text(kConnectionLabel), "Conectado");
  std::string access = c->Text(kDiagnosticsLog);
  std::vector<std::string> paths;
  std::regex line(R"(127\.0\.0\.1 GET (/\w+)\S* 200 )");
  for (auto it = std::sregex_iterator(access.begin(), access.end(), line);
       it != std::sregex_iterator(); ++it)
    paths.push_back((*it)[1]);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/hora", "/getClientes", "/hora", "/getClientes", "/hora"}))
      << access;
}

TEST_F(Win32Console, EndingWhileABoxIsOpenWaitsForTheBox) {
  std::unique_ptr<Console> c = StartWithoutAutomaticStart();
  c->Post(WM_CLOSE);
  Box box = c->WaitForBox();
  ASSERT_EQ(box.text, "Não é possível fechar o servidor");
  // The box's modal loop delivers the menu's command: the program must not end under it.
  c->Menu(kMenuEndProgram);
  EXPECT_EQ(c->WaitForExit(1s), -1);
  EXPECT_FALSE(c->NoBox());
  Console::Dismiss(box);
  EXPECT_EQ(c->WaitForExit(15s), 0);
}

TEST_F(Win32Console, LogoffStopsTheServiceCleanlyWithoutTheBox) {
  std::unique_ptr<Console> c = StartWithoutAutomaticStart();
  c->Click(kButtonStart);
  ASSERT_TRUE(WaitUntil([&] { return Serves(); }, 30s));
  // A request held in the database when the session ends.
  test::HeldTable held("CLIENTE");
  std::future<test::RawReply> in_flight =
      std::async(std::launch::async, [&] { return Get("/getClientes?cod=1"); });
  ASSERT_TRUE(held.WaitForWaiting("select * from CLIENTE"));

  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(c->Window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                  SMTO_ABORTIFHUNG, 5000, &answer));
  EXPECT_EQ(answer, TRUE) << "the window held up the logoff";
  // The system ends the program once this returns: by then the request must have had its
  // answer and the service be stopped.
  std::thread release([&] {
    std::this_thread::sleep_for(1s);
    held.Release();
  });
  ASSERT_TRUE(SendMessageTimeoutW(c->Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF,
                                  SMTO_ABORTIFHUNG, 30000, &answer));
  release.join();
  EXPECT_EQ(in_flight.get().status, 200);
  EXPECT_TRUE(Refused());
  EXPECT_TRUE(c->NoBox());
  EXPECT_EQ(c->WaitForExit(15s), 0);
}

// Not a check: the picture of the window in the README.
TEST_F(Win32Console, Screenshot) {
  const char* file = std::getenv("ORVANE_CONSOLE_SCREENSHOT");
  if (!file) GTEST_SKIP() << "ORVANE_CONSOLE_SCREENSHOT is not set";
  std::unique_ptr<Console> c = StartWithoutAutomaticStart();
  c->Click(kButtonStart);
  ASSERT_TRUE(WaitUntil([&] { return Serves(); }, 30s));
  for (int cod : {1, 2, 3}) Get("/getClientes?cod=" + std::to_string(cod));
  ASSERT_TRUE(WaitUntil([&] { return c->Text(kConnectionLabel) == "Conectado"; }, 10s));
  std::this_thread::sleep_for(500ms);
  RECT r{};
  GetWindowRect(c->Window(), &r);
  std::filesystem::path done = std::string(file) + ".done";
  test::WriteFile(file, std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) +
                            "+" + std::to_string(r.left) + "+" + std::to_string(r.top) + "\n");
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(done); }, 60s));
}

}  // namespace
