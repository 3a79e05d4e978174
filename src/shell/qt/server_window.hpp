// TfrmServerOrvane: the operator's window in Qt Widgets, with the notification-area icon and
// its menu. It shows what the service controller reports and hands it the operator's commands.
#pragma once

#include <QTimer>
#include <QWidget>

#include "shell/server_view.hpp"
#include "shell/service_controller.hpp"
#include "shell/timer.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;

namespace orvane::shell::qt {

// Message boxes as modal Qt dialogs; "\r" becomes a line break.
class QtMessageBoxes : public MessageBoxes {
 public:
  explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
  void ShowMessage(MessageIcon icon, const std::string& caption, const std::string& text) override;

 private:
  QWidget* parent_;
};

// Timer1 on a QTimer: it ticks on the window's thread, from the event loop.
class QtTimer : public Timer {
 public:
  QtTimer();
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return timer_.isActive(); }
  void SetInterval(std::chrono::milliseconds interval) override;

 private:
  QTimer timer_;
};

class TfrmServerOrvane : public QWidget, public ServerView {
 public:
  // Where the desktop has no notification area (`tray_available` false), minimising and
  // closing leave the window minimised: hidden, it could never be found again.
  explicit TfrmServerOrvane(bool tray_available);
  ~TfrmServerOrvane() override;
  // Before the window is shown; also starts draining the activity log.
  void SetController(ServiceController* controller);
  // Shows the window in the middle of the screen.
  void ShowCentred();

  void ShowState(const WindowState& state) override;
  void ApplyMemoUpdate(const services::WindowUpdate& update) override;
  void ShowMessage(MessageIcon icon, const std::string& caption, const std::string& text) override;
  void HideToNotificationArea() override;
  void RestoreWindow() override;
  void EndProgram() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildTopPanel(QWidget* panel);
  void BuildNotificationIcon();

  ServiceController* controller_ = nullptr;
  QtMessageBoxes boxes_;
  QTimer drain_;  // hands the activity sink's updates to the widgets, in order
  bool ending_ = false;

  QPushButton* button_start_ = nullptr;
  QPushButton* button_stop_ = nullptr;
  QLabel* lbl_conectado_ = nullptr;
  QLineEdit* edt_banco_ = nullptr;
  QLineEdit* edt_porta_ = nullptr;
  QLabel* lbl_ip_interno_ = nullptr;
  QLabel* lbl_ip_externo_ = nullptr;
  QLabel* label2_ = nullptr;
  QCheckBox* check_box1_ = nullptr;
  QComboBox* combo_box1_ = nullptr;
  QPlainTextEdit* mem_info_ = nullptr;
  QPlainTextEdit* memo1_ = nullptr;
  QSystemTrayIcon* tray_icon1_ = nullptr;  // null where there is no notification area
};

}  // namespace orvane::shell::qt
