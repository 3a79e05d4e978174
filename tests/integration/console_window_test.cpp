// The console window on Qt's offscreen platform: its widgets and texts, typing into the fields,
// close hiding it to the notification icon (or minimising it where there is none), the real
// dialogs it opens, and the activity sink's lines reaching memINFO in order.
#include <gtest/gtest.h>
#include <stdlib.h>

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
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/qt/server_window.hpp"
#include "shell/service_controller.hpp"
#include "temp_files.hpp"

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

// Answers the dialogs that open, as an operator clicking OK, and remembers them.
class DialogAnswerer {
 public:
  struct Seen {
    QString title, text;
    QMessageBox::Icon icon;
  };

  DialogAnswerer() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen.push_back({box->windowTitle(), box->text(), box->icon()});
        box->accept();
      }
    });
    timer_.start();
  }
  std::vector<Seen> seen;

 private:
  QTimer timer_;
};

// The window over a real controller. The database port is closed; the automatic start is
// pushed out of the tests' way.
class Window {
 public:
  explicit Window(bool tray_available) {
    std::ofstream(dir_.File("ServerOrvane.ini"))
        << "[Banco]\r\nEndereco=127.0.0.1\r\nPorta=" << ClosedPort() << "\r\n";
    shell::ControllerOptions options;
    options.ini_path = dir_.File("ServerOrvane.ini");
    options.auto_start_interval = 1h;
    options.address_time_limit = 1s;
    auto install = shell::InstallSettings::FromMap(
        {{"ORVANE_SERVICE_PASSWORD", "pw"}, {"ORVANE_DB_PORT", std::to_string(ClosedPort())}});
    window = std::make_unique<shell::qt::TfrmServerOrvane>(tray_available);
    controller =
        std::make_unique<shell::ServiceController>(options, install, sink, *window, timer_);
    window->SetController(controller.get());
    controller->FormCreate();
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
  std::unique_ptr<shell::qt::TfrmServerOrvane> window;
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
  EXPECT_EQ(w.controller->State().edt_banco, "DB.LOCAL");
  EXPECT_EQ(w.controller->State().edt_porta, "90a7");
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
    w.sink.SetText(services::WindowTarget::lblConectado, "Conectado");
    for (const QString& l : lines) w.sink.AddLine(services::WindowTarget::memINFO, l.toStdString());
    w.sink.AddLine(services::WindowTarget::Memo1, "diagnóstico");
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

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);  // also when listing the tests
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
