// The operator's window: widgets, the notification-area icon, and the wiring of both to the
// service controller.
#include "shell/qt/server_window.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QValidator>

namespace orvane::shell::qt {
namespace {

// Turns the operator's actions into calls on the service controller and paints what comes back
// through ShowState and ApplyLogUpdate. The constructor builds the widgets, and the tray icon if
// there is one, before a controller exists; SetController must follow before the operator can act,
// because the button, field and menu handlers use the pointer unchecked. From then on a repeating
// timer has the controller pump activity. Closing and minimising also pass through the controller,
// so the window accepts a close only after EndProgram or while no controller is attached.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Tahoma where it is installed; on Linux, Debian's fonts-wine ships a Tahoma that fontconfig
// does not list, so it is registered when present. Otherwise the nearest sans serif.
QFont FormFont(int points) {
  // The static initialiser runs the lambda on the first call only. That call must come after the
  // QApplication is created, since the font database needs it.
  static const bool registered = [] {
    const QString wine_tahoma = "/usr/share/wine/fonts/tahoma.ttf";
    if (!QFontDatabase::families().contains("Tahoma", Qt::CaseInsensitive) &&
        QFile::exists(wine_tahoma))
      QFontDatabase::addApplicationFont(wine_tahoma);
    return true;
  }();
  (void)registered;
  QFont font;
  font.setFamilies({"Tahoma", "Verdana", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(points);
  return font;
}

// The program's icon, drawn so that no image file has to travel with it.
QIcon AppIcon() {
  // Both shapes are centred on (16, 16). The disc leaves a one-pixel margin for its smoothed edge;
  // the 4-wide pen straddles the outline of the 14-wide circle, giving a ring 18 wide outside and
  // 10 inside.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1f, 0x4e, 0x8c));
  p.setPen(Qt::NoPen);
  p.drawEllipse(1, 1, 30, 30);
  p.setPen(QPen(Qt::white, 4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(9, 9, 14, 14);
  return QIcon(pixmap);
}

// The address field holds what is typed in upper case, keeping the cursor where it was.
class UpperCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // The line edit takes back the changed input, so handlers of textEdited receive upper case as
  // well. The cursor argument is left alone, and Acceptable for every input means no keystroke is
  // refused.
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, int x, int y,
                 int width = 0) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->move(x, y);
  // These labels sit in no layout, so nothing resizes them later. A label whose text will change
  // passes a width up front; with 0 the label is fitted once to its first text.
  if (width > 0)
    label->resize(width, label->sizeHint().height());
  else
    label->adjustSize();
  return label;
}

QFrame* Panel(QWidget* parent, const char* name, int height) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setFixedHeight(height);
  return panel;
}

void SetTextIfChanged(QLabel* label, const std::string& text) {
  if (label->text() != Q(text)) label->setText(Q(text));
}

void SetTextIfChanged(QLineEdit* edit, const std::string& text) {
  if (edit->text() != Q(text)) edit->setText(Q(text));
}

}  // namespace

void QtMessageBoxes::ShowMessage(MessageIcon icon, const std::string& caption,
                                 const std::string& text) {
  QString body = Q(text);
  // The pair goes first: replacing single "\r" first would turn "a\r\nb" into "a\n\nb", an extra
  // blank line.
  body.replace("\r\n", "\n").replace('\r', '\n');
  QMessageBox::Icon qicon = QMessageBox::NoIcon;
  switch (icon) {
    case MessageIcon::kNone:
      break;
    case MessageIcon::kInformation:
      qicon = QMessageBox::Information;
      break;
    case MessageIcon::kWarning:
      qicon = QMessageBox::Warning;
      break;
    case MessageIcon::kError:
      qicon = QMessageBox::Critical;
      break;
  }
  QMessageBox box(qicon, Q(caption), body, QMessageBox::Ok, parent_);
  // Blocks the caller until the box is closed, but in a nested event loop: timers still fire, so
  // controller code can run again while this call is on the stack.
  box.exec();
}

QtTimer::QtTimer() {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Fire(); });
}

// Starting an active QTimer would restart its countdown, so repeated enabling leaves the current
// wait untouched.
void QtTimer::SetEnabled(bool enabled) {
  if (enabled && !timer_.isActive())
    timer_.start();
  else if (!enabled)
    timer_.stop();
}

// On a running timer the new interval also restarts the wait. The count must fit an int, about
// 24.8 days in milliseconds.
void QtTimer::SetInterval(std::chrono::milliseconds interval) {
  timer_.setInterval(static_cast<int>(interval.count()));
}

ServerWindow::ServerWindow(bool tray_available) : boxes_(this) {
  setObjectName("frmServerOrvane");
  setWindowTitle(kAppTitle);
  // Set before the tray icon is built, which copies windowIcon().
  setWindowIcon(AppIcon());
  // Fixed single border: system menu, minimise and close; no maximise, no resizing.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  // Must precede the panels: children inherit this font, and AddLabel measures its labels as it
  // creates them.
  setFont(FormFont(8));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* top = Panel(this, "Panel1", kTopPanelHeight);
  BuildTopPanel(top);
  layout->addWidget(top);

  activity_log_ = new QPlainTextEdit(this);
  activity_log_->setObjectName("memINFO");
  activity_log_->setFont(FormFont(10));
  // Read-only: the log is what the requests wrote, and the operator's typing would mix with it
  // (and be lost as old lines go).
  activity_log_->setReadOnly(true);
  activity_log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  activity_log_->setMaximumBlockCount(kMaxLogLines);
  // Stretch 1 gives the log all the height that the two fixed panels leave.
  layout->addWidget(activity_log_, 1);

  layout->addWidget(Panel(this, "Panel2", kBottomPanelHeight));

  // Kept out of the layout and hidden; it still collects the lines of the diagnostics channel.
  diagnostics_log_ = new QPlainTextEdit(this);
  diagnostics_log_->setObjectName("Memo1");
  diagnostics_log_->setMaximumBlockCount(kMaxLogLines);
  diagnostics_log_->hide();

  if (tray_available) BuildNotificationIcon();
  // Only configured here; SetController starts it.
  drain_.setInterval(kDrainInterval);
  connect(&drain_, &QTimer::timeout, this, [this] {
    if (controller_) controller_->PumpActivity();
  });
}

ServerWindow::~ServerWindow() = default;

// Positions are fixed pixels, which holds because the window cannot be resized. For example, a
// value label at x 374 with width 140 ends at 514, short of the next column at 530.
void ServerWindow::BuildTopPanel(QWidget* panel) {
  button_start_ = new QPushButton("Iniciar", panel);
  button_start_->setObjectName("ButtonStart");
  button_start_->setGeometry(12, 14, 90, 30);
  button_stop_ = new QPushButton("Parar", panel);
  button_stop_->setObjectName("ButtonStop");
  button_stop_->setGeometry(110, 14, 90, 30);
  button_stop_->setEnabled(false);

  AddLabel(panel, "Label3", "Banco de Dados", 12, 52);
  database_address_ = new QLineEdit(panel);
  database_address_->setObjectName("edtBanco");
  database_address_->setValidator(new UpperCaseValidator(database_address_));
  database_address_->setGeometry(12, 68, 188, 22);
  AddLabel(panel, "Label4", "Porta", 210, 52);
  database_port_ = new QLineEdit(panel);
  database_port_->setObjectName("edtPorta");
  database_port_->setGeometry(210, 68, 70, 22);

  AddLabel(panel, "Label1", "Status", 300, 20);
  connection_label_ = AddLabel(panel, "lblConectado", kDisconnectedText, 374, 20, 140);
  AddLabel(panel, "Label5", "IP Interno:", 300, 52);
  local_address_ = AddLabel(panel, "lblIpInterno", "0.0.0.0", 374, 52, 140);
  AddLabel(panel, "Label6", "IP Externo:", 300, 72);
  public_address_ = AddLabel(panel, "lblIpExterno", "0.0.0.0", 374, 72, 140);

  AddLabel(panel, "Label7", kAppVersionText, 530, 14, 200);
  build_line_ = AddLabel(panel, "Label2", "", 530, 32, 205);
  auto_start_ = new QCheckBox("Minimizar ao Iniciar", panel);
  auto_start_->setObjectName("CheckBox1");
  auto_start_->setChecked(true);
  auto_start_->move(530, 68);
  auto_start_->adjustSize();

  database_list_ = new QComboBox(panel);
  database_list_->setObjectName("ComboBox1");
  database_list_->hide();

  connect(button_start_, &QPushButton::clicked, this, [this] { controller_->Start(); });
  connect(button_stop_, &QPushButton::clicked, this, [this] { controller_->Stop(); });
  // clicked, unlike toggled, is not emitted by setChecked, so ShowState can update the box without
  // calling the controller back.
  connect(auto_start_, &QCheckBox::clicked, this,
          [this](bool checked) { controller_->SetAutoStart(checked); });
  // textEdited reports only the user's edits; the setText calls in ShowState do not come back here
  // as commands.
  connect(database_address_, &QLineEdit::textEdited, this,
          [this](const QString& text) { controller_->SetDatabaseAddress(text.toStdString()); });
  connect(database_port_, &QLineEdit::textEdited, this,
          [this](const QString& text) { controller_->SetDatabasePort(text.toStdString()); });
}

void ServerWindow::BuildNotificationIcon() {
  tray_icon_ = new QSystemTrayIcon(windowIcon(), this);
  tray_icon_->setObjectName("TrayIcon1");
  tray_icon_->setToolTip(kAppTitle);
  // The window owns the menu, because setContextMenu does not take ownership.
  auto* menu = new QMenu(this);
  menu->setObjectName("PopupMenu1");
  QAction* restore = menu->addAction("Restaurar");
  restore->setObjectName("Restaurar1");
  QAction* end = menu->addAction("Encerrar Programa");
  end->setObjectName("EncerrarPrograma1");
  connect(restore, &QAction::triggered, this, [this] { controller_->Restore(); });
  connect(end, &QAction::triggered, this, [this] { controller_->Quit(); });
  tray_icon_->setContextMenu(menu);
  connect(tray_icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) controller_->Restore();
          });
  tray_icon_->show();
}

// The controller is not owned and must outlive the window's event handling. The pointer is stored
// before the timer starts.
void ServerWindow::SetController(ServiceController* controller) {
  controller_ = controller;
  drain_.start();
}

void ServerWindow::ShowCentred() {
  // Subtracting the window's own centre gives its top-left corner: on an area 1920 wide from x 0
  // the centre is 959, and a 700-wide window (centre 349) lands at x 610. Without a screen the
  // position is left to the system.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  show();
}

void ServerWindow::ShowState(const WindowState& s) {
  button_start_->setEnabled(s.button_start_enabled);
  button_stop_->setEnabled(s.button_stop_enabled);
  database_address_->setEnabled(s.fields_enabled);
  database_port_->setEnabled(s.fields_enabled);
  // Only on change: setting the same text would move the cursor of a field being typed in.
  SetTextIfChanged(database_address_, s.database_address);
  SetTextIfChanged(database_port_, s.database_port);
  SetTextIfChanged(connection_label_, s.connection_label);
  SetTextIfChanged(local_address_, s.local_address);
  SetTextIfChanged(public_address_, s.public_address);
  SetTextIfChanged(build_line_, s.build_line);
  if (auto_start_->isChecked() != s.auto_start) auto_start_->setChecked(s.auto_start);
  // The count is tested separately because itemText(0) of an empty list is an empty string, which
  // would match an empty database name and leave the list without its item.
  if (database_list_->count() == 0 || database_list_->itemText(0) != Q(s.database_name)) {
    database_list_->clear();
    database_list_->addItem(Q(s.database_name));
    database_list_->setCurrentIndex(0);
  }
}

// Every channel other than Diagnostics lands in the visible log. Updates must arrive in order,
// since SetText and Clear discard what earlier ones wrote.
void ServerWindow::ApplyLogUpdate(const services::WindowUpdate& update) {
  QPlainTextEdit* memo =
      update.target == services::ActivityChannel::Diagnostics ? diagnostics_log_ : activity_log_;
  switch (update.op) {
    case services::WindowOp::SetText:
      memo->setPlainText(Q(update.text));
      break;
    case services::WindowOp::AddLine:
      memo->appendPlainText(Q(update.text));
      break;
    case services::WindowOp::Clear:
      memo->clear();
      break;
  }
}

void ServerWindow::ShowMessage(MessageIcon icon, const std::string& caption,
                               const std::string& text) {
  boxes_.ShowMessage(icon, caption, text);
}

void ServerWindow::HideToNotificationArea() {
  if (!tray_icon_) {
    showMinimized();
    return;
  }
  hide();
  tray_icon_->show();
}

// showNormal brings the window back from both hidden and minimised; raise and activateWindow then
// put it in front and ask for the keyboard focus.
void ServerWindow::RestoreWindow() {
  showNormal();
  raise();
  activateWindow();
}

void ServerWindow::EndProgram() {
  // Set before quit(), which in Qt 6 first asks the windows to close and gives up if one refuses;
  // closeEvent would otherwise refuse.
  ending_ = true;
  if (tray_icon_) tray_icon_->hide();
  QCoreApplication::quit();
}

void ServerWindow::closeEvent(QCloseEvent* event) {
  if (ending_ || !controller_) {
    event->accept();
    return;
  }
  // Refused first, so the window stays as it is until the controller decides, for instance by
  // calling HideToNotificationArea or EndProgram.
  event->ignore();
  controller_->Close();
}

void ServerWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Without a tray icon a minimised window simply stays minimised, and the controller is not told.
  if (event->type() != QEvent::WindowStateChange || !tray_icon_ || !controller_) return;
  // Hiding from inside the state change confuses some window managers: after it, then.
  if (isMinimized() && isVisible())
    QTimer::singleShot(0, this, [this] {
      // Checked again because the window may have been restored or hidden before the queued call
      // ran. Qt counts a minimised window as visible, so isVisible() is false only once it is
      // hidden.
      if (isVisible() && isMinimized()) controller_->Minimized();
    });
}

}  // namespace orvane::shell::qt
