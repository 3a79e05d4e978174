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

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Tahoma where it is installed; on Linux, Debian's fonts-wine ships a Tahoma that fontconfig
// does not list, so it is registered when present. Otherwise the nearest sans serif.
QFont FormFont(int points) {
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
  box.exec();
}

QtTimer::QtTimer() {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Fire(); });
}

void QtTimer::SetEnabled(bool enabled) {
  if (enabled && !timer_.isActive())
    timer_.start();
  else if (!enabled)
    timer_.stop();
}

void QtTimer::SetInterval(std::chrono::milliseconds interval) {
  timer_.setInterval(static_cast<int>(interval.count()));
}

TfrmServerOrvane::TfrmServerOrvane(bool tray_available) : boxes_(this) {
  setObjectName("frmServerOrvane");
  setWindowTitle(kAppTitle);
  setWindowIcon(AppIcon());
  // Fixed single border: system menu, minimise and close; no maximise, no resizing.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(FormFont(8));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* top = Panel(this, "Panel1", kTopPanelHeight);
  BuildTopPanel(top);
  layout->addWidget(top);

  mem_info_ = new QPlainTextEdit(this);
  mem_info_->setObjectName("memINFO");
  mem_info_->setFont(FormFont(10));
  // Read-only: the log is what the requests wrote, and the operator's typing would mix with it
  // (and be lost as old lines go).
  mem_info_->setReadOnly(true);
  mem_info_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mem_info_->setMaximumBlockCount(kMaxLogLines);
  layout->addWidget(mem_info_, 1);

  layout->addWidget(Panel(this, "Panel2", kBottomPanelHeight));

  memo1_ = new QPlainTextEdit(this);
  memo1_->setObjectName("Memo1");
  memo1_->setMaximumBlockCount(kMaxLogLines);
  memo1_->hide();

  if (tray_available) BuildNotificationIcon();
  drain_.setInterval(kDrainInterval);
  connect(&drain_, &QTimer::timeout, this, [this] {
    if (controller_) controller_->PumpActivity();
  });
}

TfrmServerOrvane::~TfrmServerOrvane() = default;

void TfrmServerOrvane::BuildTopPanel(QWidget* panel) {
  button_start_ = new QPushButton("Iniciar", panel);
  button_start_->setObjectName("ButtonStart");
  button_start_->setGeometry(12, 14, 90, 30);
  button_stop_ = new QPushButton("Parar", panel);
  button_stop_->setObjectName("ButtonStop");
  button_stop_->setGeometry(110, 14, 90, 30);
  button_stop_->setEnabled(false);

  AddLabel(panel, "Label3", "Banco de Dados", 12, 52);
  edt_banco_ = new QLineEdit(panel);
  edt_banco_->setObjectName("edtBanco");
  edt_banco_->setValidator(new UpperCaseValidator(edt_banco_));
  edt_banco_->setGeometry(12, 68, 188, 22);
  AddLabel(panel, "Label4", "Porta", 210, 52);
  edt_porta_ = new QLineEdit(panel);
  edt_porta_->setObjectName("edtPorta");
  edt_porta_->setGeometry(210, 68, 70, 22);

  AddLabel(panel, "Label1", "Status", 300, 20);
  lbl_conectado_ = AddLabel(panel, "lblConectado", kDesconectado, 374, 20, 140);
  AddLabel(panel, "Label5", "IP Interno:", 300, 52);
  lbl_ip_interno_ = AddLabel(panel, "lblIpInterno", "0.0.0.0", 374, 52, 140);
  AddLabel(panel, "Label6", "IP Externo:", 300, 72);
  lbl_ip_externo_ = AddLabel(panel, "lblIpExterno", "0.0.0.0", 374, 72, 140);

  AddLabel(panel, "Label7", kAppVersionText, 530, 14, 200);
  label2_ = AddLabel(panel, "Label2", "", 530, 32, 205);
  check_box1_ = new QCheckBox("Minimizar ao Iniciar", panel);
  check_box1_->setObjectName("CheckBox1");
  check_box1_->setChecked(true);
  check_box1_->move(530, 68);
  check_box1_->adjustSize();

  combo_box1_ = new QComboBox(panel);
  combo_box1_->setObjectName("ComboBox1");
  combo_box1_->hide();

  connect(button_start_, &QPushButton::clicked, this, [this] { controller_->Start(); });
  connect(button_stop_, &QPushButton::clicked, this, [this] { controller_->Stop(); });
  connect(check_box1_, &QCheckBox::clicked, this,
          [this](bool checked) { controller_->SetAutoStart(checked); });
  connect(edt_banco_, &QLineEdit::textEdited, this,
          [this](const QString& text) { controller_->SetEndereco(text.toStdString()); });
  connect(edt_porta_, &QLineEdit::textEdited, this,
          [this](const QString& text) { controller_->SetPorta(text.toStdString()); });
}

void TfrmServerOrvane::BuildNotificationIcon() {
  tray_icon1_ = new QSystemTrayIcon(windowIcon(), this);
  tray_icon1_->setObjectName("TrayIcon1");
  tray_icon1_->setToolTip(kAppTitle);
  auto* menu = new QMenu(this);
  menu->setObjectName("PopupMenu1");
  QAction* restore = menu->addAction("Restaurar");
  restore->setObjectName("Restaurar1");
  QAction* end = menu->addAction("Encerrar Programa");
  end->setObjectName("EncerrarPrograma1");
  connect(restore, &QAction::triggered, this, [this] { controller_->Restore(); });
  connect(end, &QAction::triggered, this, [this] { controller_->Quit(); });
  tray_icon1_->setContextMenu(menu);
  connect(tray_icon1_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) controller_->Restore();
          });
  tray_icon1_->show();
}

void TfrmServerOrvane::SetController(ServiceController* controller) {
  controller_ = controller;
  drain_.start();
}

void TfrmServerOrvane::ShowCentred() {
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  show();
}

void TfrmServerOrvane::ShowState(const WindowState& s) {
  button_start_->setEnabled(s.button_start_enabled);
  button_stop_->setEnabled(s.button_stop_enabled);
  edt_banco_->setEnabled(s.fields_enabled);
  edt_porta_->setEnabled(s.fields_enabled);
  // Only on change: setting the same text would move the cursor of a field being typed in.
  SetTextIfChanged(edt_banco_, s.edt_banco);
  SetTextIfChanged(edt_porta_, s.edt_porta);
  SetTextIfChanged(lbl_conectado_, s.lbl_conectado);
  SetTextIfChanged(lbl_ip_interno_, s.lbl_ip_interno);
  SetTextIfChanged(lbl_ip_externo_, s.lbl_ip_externo);
  SetTextIfChanged(label2_, s.build_line);
  if (check_box1_->isChecked() != s.auto_start) check_box1_->setChecked(s.auto_start);
  if (combo_box1_->count() == 0 || combo_box1_->itemText(0) != Q(s.database_name)) {
    combo_box1_->clear();
    combo_box1_->addItem(Q(s.database_name));
    combo_box1_->setCurrentIndex(0);
  }
}

void TfrmServerOrvane::ApplyMemoUpdate(const services::WindowUpdate& update) {
  QPlainTextEdit* memo =
      update.target == services::ActivityChannel::Diagnostics ? memo1_ : mem_info_;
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

void TfrmServerOrvane::ShowMessage(MessageIcon icon, const std::string& caption,
                                   const std::string& text) {
  boxes_.ShowMessage(icon, caption, text);
}

void TfrmServerOrvane::HideToNotificationArea() {
  if (!tray_icon1_) {
    showMinimized();
    return;
  }
  hide();
  tray_icon1_->show();
}

void TfrmServerOrvane::RestoreWindow() {
  showNormal();
  raise();
  activateWindow();
}

void TfrmServerOrvane::EndProgram() {
  ending_ = true;
  if (tray_icon1_) tray_icon1_->hide();
  QCoreApplication::quit();
}

void TfrmServerOrvane::closeEvent(QCloseEvent* event) {
  if (ending_ || !controller_) {
    event->accept();
    return;
  }
  event->ignore();
  controller_->Close();
}

void TfrmServerOrvane::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !tray_icon1_ || !controller_) return;
  // Hiding from inside the state change confuses some window managers: after it, then.
  if (isMinimized() && isVisible())
    QTimer::singleShot(0, this, [this] {
      if (isVisible() && isMinimized()) controller_->Minimized();
    });
}

}  // namespace orvane::shell::qt
