// ServerWindow: the operator's window in Qt Widgets, with the notification-area icon and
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

// The start timer on a QTimer: it ticks on the window's thread, from the event loop.
class QtTimer : public Timer {
 public:
  QtTimer();
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return timer_.isActive(); }
  void SetInterval(std::chrono::milliseconds interval) override;

 private:
  QTimer timer_;
};

class ServerWindow : public QWidget, public ServerView {
 public:
  // Where the desktop has no notification area (`tray_available` false), minimising and
  // closing leave the window minimised: hidden, it could never be found again.
  explicit ServerWindow(bool tray_available);
  ~ServerWindow() override;
  // Before the window is shown; also starts draining the activity log.
  void SetController(ServiceController* controller);
  // Shows the window in the middle of the screen.
  void ShowCentred();

  void ShowState(const WindowState& state) override;
  void ApplyLogUpdate(const services::WindowUpdate& update) override;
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
  QLabel* connection_label_ = nullptr;
  QLineEdit* database_address_ = nullptr;
  QLineEdit* database_port_ = nullptr;
  QLabel* local_address_ = nullptr;
  QLabel* public_address_ = nullptr;
  QLabel* build_line_ = nullptr;
  QCheckBox* auto_start_ = nullptr;
  QComboBox* database_list_ = nullptr;
  QPlainTextEdit* activity_log_ = nullptr;
  QPlainTextEdit* diagnostics_log_ = nullptr;
  QSystemTrayIcon* tray_icon_ = nullptr;  // null where there is no notification area
};

}  // namespace orvane::shell::qt
