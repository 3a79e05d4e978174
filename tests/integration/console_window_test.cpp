// The console window on Qt's offscreen platform: its widgets and texts, typing into the fields,
// close hiding it to the notification icon (or minimising it where there is none), the real
// dialogs it opens, the activity sink's lines reaching memINFO in order, and the window
// answering while a stop waits for a request. Under an X server (ctest runs these with Xvfb),
// the captions as the display holds them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http_client.hpp"
#include "shell/qt/console.hpp"
#include "shell/qt/server_window.hpp"
#include "shell/service_controller.hpp"
#include "temp_files.hpp"
#include "test_db.hpp"

using namespace orvane;
using namespace std::chrono_literals;

namespace {

using orvane::test::TempDir;

int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool OnXDisplay() {
  return QGuiApplication::platformName() == "xcb";
}

// The title of a top-level window as the X server holds it (what the window manager draws):
// Qt may have formatted it on the way.
QString DisplayedTitle(QWidget* window) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return {};
  xcb_connection_t* c = x11->connection();
  auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
  };
  // On Qt's own connection, so that the title it set is in place before the question.
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c,
                             xcb_get_property(c, 0, static_cast<xcb_window_t>(window->winId()),
                                              atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024),
                             nullptr);
  if (!r) return {};
  QString title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r)),
                                    xcb_get_property_value_length(r));
  free(r);
  return title;
}

// Answers the dialogs that open, as an operator clicking OK, and remembers them; on an X
// display, with the title as displayed.
class DialogAnswerer {
 public:
  struct Seen {
    QString title, text;
    QMessageBox::Icon icon;
    QString displayed_title;
  };

  DialogAnswerer() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        QString displayed = OnXDisplay() ? DisplayedTitle(box) : QString();
        if (OnXDisplay() && displayed.isEmpty() && ++waited_ < 200) return;  // not mapped yet
        waited_ = 0;
        seen.push_back({box->windowTitle(), box->text(), box->icon(), displayed});
        box->accept();
      }
    });
    timer_.start();
  }
  std::vector<Seen> seen;

 private:
  QTimer timer_;
  int waited_ = 0;
};

// The installation settings of the test database.
std::map<std::string, std::string> TestDatabaseInstall() {
  db::ConnectionSettings db = test::TestDatabase();
  return {{"ORVANE_SERVICE_PASSWORD", "pw"},
          {"ORVANE_DB_PORT", std::to_string(db.port)},
          {"ORVANE_DB_NAME", db.database},
          {"ORVANE_DB_USER", db.user},
          {"ORVANE_DB_PASSWORD", db.password}};
}

// The window over a real controller. The database port is closed unless `install` names the
// test database; the automatic start is pushed out of the tests' way.
class Window {
 public:
  explicit Window(bool tray_available, std::map<std::string, std::string> install_values = {}) {
    std::ofstream(dir_.File("ServerOrvane.ini"))
        << "[Banco]\r\nEndereco=127.0.0.1\r\nPorta=" << ClosedPort() << "\r\n";
    shell::ControllerOptions options;
    options.ini_path = dir_.File("ServerOrvane.ini");
    options.auto_start_interval = 1h;
    // Generous: the page answers at once, but under Wine on a busy machine a lookup's thread
    // and socket calls can take more than a second.
    options.address_time_limit = 10s;
    if (install_values.empty())
      install_values = {{"ORVANE_SERVICE_PASSWORD", "pw"},
                        {"ORVANE_DB_PORT", std::to_string(ClosedPort())}};
    auto install = shell::InstallSettings::FromMap(install_values);
    window = std::make_unique<shell::qt::ServerWindow>(tray_available);
    controller =
        std::make_unique<shell::ServiceController>(options, install, sink, *window, timer_);
    window->SetController(controller.get());
    controller->Open();
    window->ShowCentred();
  }
  template <typename T>
  T* Find(const char* name) {
    T* found = window->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

 private:
  TempDir dir_;
  shell::qt::QtTimer timer_;

 public:
  services::ActivitySink sink;
  std::unique_ptr<shell::qt::ServerWindow> window;
  std::unique_ptr<shell::ServiceController> controller;
};

// Runs the event loop until `done` holds or the time is up.
template <typename F>
bool ProcessUntil(F done, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(ConsoleWindow, WidgetsAndTheirTexts) {
  Window w(true);
  auto& win = *w.window;
  EXPECT_EQ(win.windowTitle(), "Server Orvane");
  EXPECT_EQ(win.size(), QSize(742, 490));
  EXPECT_TRUE(win.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(win.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(win.font().pointSize(), 8);

  struct Text {
    const char* name;
    const char* text;
  } labels[] = {{"Label1", "Status"},         {"lblConectado", "Desconectado"},
                {"Label3", "Banco de Dados"}, {"Label4", "Porta"},
                {"Label5", "IP Interno:"},    {"Label6", "IP Externo:"},
                {"lblIpExterno", "ERRO"},     {"Label7", "Versão do APP: 107.0"}};
  for (const auto& l : labels) {
    if (auto* label = w.Find<QLabel>(l.name)) {
      EXPECT_EQ(label->text(), l.text) << l.name;
    }
  }
  EXPECT_TRUE(std::regex_match(w.Find<QLabel>("Label2")->text().toStdString(),
                               std::regex(R"(Atualizado em \d\d/\d\d/\d{4} - \d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(w.Find<QLabel>("lblIpInterno")->text().toStdString(),
                               std::regex(R"(\d+\.\d+\.\d+\.\d+)")));

  auto* start = w.Find<QPushButton>("ButtonStart");
  auto* stop = w.Find<QPushButton>("ButtonStop");
  EXPECT_EQ(start->text(), "Iniciar");
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(stop->text(), "Parar");
  EXPECT_FALSE(stop->isEnabled());
  auto* check = w.Find<QCheckBox>("CheckBox1");
  EXPECT_EQ(check->text(), "Minimizar ao Iniciar");
  EXPECT_TRUE(check->isChecked());
  auto* combo = w.Find<QComboBox>("ComboBox1");
  EXPECT_FALSE(combo->isVisible());
  EXPECT_EQ(combo->currentText(), "roziza");
  EXPECT_FALSE(w.Find<QPlainTextEdit>("Memo1")->isVisible());

  // memINFO fills the window between the two panels.
  auto* top = w.Find<QFrame>("Panel1");
  auto* bottom = w.Find<QFrame>("Panel2");
  auto* log = w.Find<QPlainTextEdit>("memINFO");
  EXPECT_EQ(top->height(), 102);
  EXPECT_EQ(bottom->height(), 41);
  EXPECT_EQ(log->geometry(), QRect(0, 102, 742, 490 - 102 - 41));
  EXPECT_EQ(log->font().pointSize(), 10);
  EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  auto* tray = win.findChild<QSystemTrayIcon*>("TrayIcon1");
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->toolTip(), "Server Orvane");
  QStringList items;
  for (QAction* a : tray->contextMenu()->actions()) items << a->text();
  EXPECT_EQ(items, QStringList({"Restaurar", "Encerrar Programa"}));

  // What is typed reaches the controller; the address in upper case.
  auto* banco = w.Find<QLineEdit>("edtBanco");
  auto* porta = w.Find<QLineEdit>("edtPorta");
  banco->selectAll();
  QTest::keyClicks(banco, "db.local");
  porta->selectAll();
  QTest::keyClicks(porta, "90a7");
  EXPECT_EQ(banco->text(), "DB.LOCAL");
  EXPECT_EQ(w.controller->State().database_address, "DB.LOCAL");
  EXPECT_EQ(w.controller->State().database_port, "90a7");
}

TEST(ConsoleWindow, CloseAndMinimiseGoToTheIconOrMinimiseWithoutOne) {
  for (bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "with a notification area" : "without one");
    Window w(tray);
    DialogAnswerer dialogs;
    EXPECT_FALSE(w.window->close());  // refused
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "Atenção");
    EXPECT_EQ(dialogs.seen[0].text, "Não é possível fechar o servidor");
    EXPECT_EQ(dialogs.seen[0].icon, QMessageBox::Information);
    if (tray) {
      EXPECT_FALSE(w.window->isVisible());
      auto* tray_icon = w.window->findChild<QSystemTrayIcon*>("TrayIcon1");
      tray_icon->contextMenu()->actions().at(0)->trigger();  // "Restaurar"
      EXPECT_TRUE(w.window->isVisible());
      EXPECT_FALSE(w.window->isMinimized());
      w.window->showMinimized();  // minimising goes to the icon too
      EXPECT_TRUE(ProcessUntil([&] { return !w.window->isVisible(); }));
    } else {
      EXPECT_TRUE(w.window->isVisible());
      EXPECT_TRUE(w.window->isMinimized());
    }
  }
}

TEST(ConsoleWindow, DatabaseDownAtStartShowsTheMessageAndStaysStopped) {
  Window w(true);
  DialogAnswerer dialogs;
  QTest::mouseClick(w.Find<QPushButton>("ButtonStart"), Qt::LeftButton);
  ASSERT_EQ(dialogs.seen.size(), 1u);
  EXPECT_EQ(dialogs.seen[0].title, "Server Orvane");
  EXPECT_TRUE(dialogs.seen[0].text.startsWith("Não é possível conectar ao banco de dados. Erro:\n"))
      << dialogs.seen[0].text.toStdString();
  EXPECT_FALSE(w.controller->Running());
  EXPECT_TRUE(w.Find<QPushButton>("ButtonStart")->isEnabled());
  EXPECT_FALSE(w.Find<QPushButton>("ButtonStop")->isEnabled());
  EXPECT_TRUE(w.Find<QLineEdit>("edtBanco")->isEnabled());
  EXPECT_TRUE(w.window->isVisible());
}

TEST(ConsoleWindow, RequestThreadLinesReachTheLogInOrder) {
  Window w(true);
  QStringList lines;
  for (int i = 0; i < 500; ++i) lines << QString("linha %1").arg(i);
  std::thread request([&] {
    w.sink.SetText(services::ActivityChannel::Status, "Conectado");
    for (const QString& l : lines) w.sink.AddLine(services::ActivityChannel::Log, l.toStdString());
    w.sink.AddLine(services::ActivityChannel::Diagnostics, "diagnóstico");
  });
  request.join();
  auto* log = w.Find<QPlainTextEdit>("memINFO");
  ASSERT_TRUE(ProcessUntil([&] { return log->blockCount() >= 500; }));
  EXPECT_EQ(log->toPlainText(), lines.join("\n"));
  EXPECT_EQ(w.Find<QLabel>("lblConectado")->text(), "Conectado");
  EXPECT_EQ(w.Find<QPlainTextEdit>("Memo1")->toPlainText(), "diagnóstico");
}

TEST(ConsoleWindow, SecondCopyDialog) {
  TempDir dir;
  std::vector<std::string> paths{dir.File("console.lock")};
  std::vector<shell::InstanceLock> first, second;
  shell::qt::QtMessageBoxes boxes;
  std::string problem;
  ASSERT_TRUE(shell::AcquireSingleInstance(paths, first, boxes, problem));
  DialogAnswerer dialogs;
  EXPECT_FALSE(shell::AcquireSingleInstance(paths, second, boxes, problem));
  ASSERT_EQ(dialogs.seen.size(), 1u);
  EXPECT_EQ(dialogs.seen[0].title, "Atenção");
  EXPECT_EQ(dialogs.seen[0].text,
            "Este programa já está aberto.\nNão posso permitir mais de uma instância aberta.");
  EXPECT_EQ(dialogs.seen[0].icon, QMessageBox::Warning);
}

// "Parar" while a request is held in the database: the window goes on answering (its timers
// tick), shows the service stopping with both buttons disabled, and shows it stopped once the
// request has been answered.
TEST(ConsoleWindow, AnswersWhileAStopWaitsForARequestHeldInTheDatabase) {
  Window w(true, TestDatabaseInstall());
  DialogAnswerer dialogs;
  auto* start = w.Find<QPushButton>("ButtonStart");
  auto* stop = w.Find<QPushButton>("ButtonStop");
  auto* banco = w.Find<QLineEdit>("edtBanco");
  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_TRUE(w.controller->Running());
  ASSERT_TRUE(dialogs.seen.empty());
  int port = w.controller->BoundPort();

  test::HeldTable held("cidade");
  auto reply = std::async(std::launch::async, [port] {
    test::Request r;
    r.target = "/getCidades";
    r.password = "pw";
    return test::Send(port, r);
  });
  ASSERT_TRUE(held.WaitForWaiting("select * from CIDADE"));

  QTest::mouseClick(stop, Qt::LeftButton);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  EXPECT_TRUE(ProcessUntil([&] { return ticks >= 10; }));
  EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);  // still held meanwhile
  EXPECT_FALSE(start->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_FALSE(banco->isEnabled());

  held.Release();
  EXPECT_EQ(reply.get().status, 200);
  EXPECT_TRUE(ProcessUntil([&] { return start->isEnabled(); }, 10s));
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_TRUE(banco->isEnabled());
  EXPECT_FALSE(w.controller->Running());
}

// Every caption as the X server holds it, which is what the operator reads: Qt must add
// nothing to the titles the window and its dialogs are given.
TEST(ConsoleOnDisplay, CaptionsReadExactlyAsGiven) {
  if (!OnXDisplay()) GTEST_SKIP() << "needs an X display (ctest runs this under Xvfb)";
  Window w(false);  // Xvfb has no notification area
  ASSERT_TRUE(ProcessUntil([&] { return !DisplayedTitle(w.window.get()).isEmpty(); }));
  EXPECT_EQ(DisplayedTitle(w.window.get()), "Server Orvane");

  TempDir dir;
  std::vector<shell::InstanceLock> first;
  shell::qt::QtMessageBoxes boxes;
  std::string problem;
  ASSERT_TRUE(shell::AcquireSingleInstance({dir.File("console.lock")}, first, boxes, problem));
  struct Case {
    const char* box;
    std::function<void()> open;
    const char* caption;
  } cases[] = {
      {"second copy",
       [&] {
         std::vector<shell::InstanceLock> second;
         shell::AcquireSingleInstance({dir.File("console.lock")}, second, boxes, problem);
       },
       "Atenção"},
      {"close", [&] { w.window->close(); }, "Atenção"},
      {"database down",
       [&] { QTest::mouseClick(w.Find<QPushButton>("ButtonStart"), Qt::LeftButton); },
       "Server Orvane"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.box);
    DialogAnswerer dialogs;
    k.open();
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].displayed_title.toStdString(), k.caption);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen unless a platform is named (ctest names xcb for the captions on Xvfb); also when
  // listing the tests.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  shell::qt::ConfigureApplication();  // as the console sets it up
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
