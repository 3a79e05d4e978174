// ServerWindow: the operator's window in plain Win32 with common controls, and its
// notification-area icon. It shows what the service controller reports and hands it the
// operator's commands, as the Qt window does on Linux.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "shell/server_view.hpp"
#include "shell/service_controller.hpp"
#include "shell/timer.hpp"

namespace orvane::shell::win32 {

// "\r" as the dialogs use it, in UTF-8, to UTF-16 with "\r\n" line breaks (what message boxes
// and EDIT controls break lines on).
std::wstring DialogText(const std::string& utf8);

// Message boxes with exactly the caption given; "\r" breaks lines. `owner` may be null (the
// second-copy warning comes before any window).
int ShowMessageBox(HWND owner, MessageIcon icon, const std::string& caption,
                   const std::string& text);

// The start timer on a window timer: it ticks on the window's thread, from the message loop.
class Win32Timer : public Timer {
 public:
  Win32Timer(HWND window, UINT_PTR id) : window_(window), id_(id) {}
  ~Win32Timer() override { SetEnabled(false); }
  // A second SetTimer with the same id would restart the interval: enabling a running timer
  // must change nothing.
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return enabled_; }
  void SetInterval(std::chrono::milliseconds interval) override;
  // From the window's WM_TIMER.
  void Tick() { Fire(); }
  UINT_PTR Id() const { return id_; }

 private:
  HWND window_;
  UINT_PTR id_;
  UINT interval_ms_ = 1000;
  bool enabled_ = false;
};

class ServerWindow : public ServerView {
 public:
  ServerWindow();
  ~ServerWindow() override;
  ServerWindow(const ServerWindow&) = delete;
  ServerWindow& operator=(const ServerWindow&) = delete;

  // Creates the window (hidden) and its notification icon; false when the system refuses.
  bool Create(HINSTANCE instance);
  HWND Handle() const { return hwnd_; }
  Win32Timer& StartTimer() { return *start_timer_; }
  // Before the window is shown; also starts draining the activity log.
  void SetController(ServiceController* controller);
  // Shows the window in the middle of the work area.
  void ShowCentred();

  void ShowState(const WindowState& state) override;
  void ApplyLogUpdate(const services::WindowUpdate& update) override;
  void ShowMessage(MessageIcon icon, const std::string& caption, const std::string& text) override;
  void HideToNotificationArea() override;
  void RestoreWindow() override;
  void EndProgram() override;

 private:
  // Lines of one memo waiting to be appended: an EDIT control takes a batch far faster than
  // line by line, and the oldest lines are cut once per batch.
  struct Memo {
    HWND edit = nullptr;
    std::wstring pending;
  };

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
  void CreateControls();
  void ApplyDpi(UINT dpi);  // fonts and positions for the monitor's DPI
  int Scale(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi_), 96); }
  void OnCommand(int id, int code);
  void OnTrayMessage(UINT mouse_message);
  void ShowTrayMenu();
  bool AddTrayIcon();
  void RemoveTrayIcon();
  void Drain();
  void Flush(Memo& memo);
  void PaintPanels(HDC dc);
  void EndSession();

  ServiceController* controller_ = nullptr;
  HWND hwnd_ = nullptr;
  HINSTANCE instance_ = nullptr;
  UINT dpi_ = 96;
  HFONT small_font_ = nullptr;
  HFONT large_font_ = nullptr;
  HICON icon_large_ = nullptr;
  HICON icon_small_ = nullptr;
  HBRUSH memo_brush_ = nullptr;
  UINT taskbar_created_ = 0;
  bool tray_shown_ = false;
  std::unique_ptr<Win32Timer> start_timer_;  // made once the window exists
  // Set while the window applies the controller's state, so that its own edits do not come
  // back as the operator's.
  bool showing_state_ = false;
  bool hiding_ = false;         // our own minimise on the way to the notification area
  int open_boxes_ = 0;          // message boxes open: their modal loops still deliver our messages
  bool end_requested_ = false;  // "Encerrar Programa" chosen while a box was open
  bool ended_ = false;

  HWND button_start_ = nullptr;
  HWND button_stop_ = nullptr;
  HWND database_address_ = nullptr;
  HWND database_port_ = nullptr;
  HWND connection_label_ = nullptr;
  HWND local_address_ = nullptr;
  HWND public_address_ = nullptr;
  HWND build_line_ = nullptr;
  HWND auto_start_ = nullptr;
  HWND database_list_ = nullptr;
  Memo activity_log_;
  Memo diagnostics_log_;
};

}  // namespace orvane::shell::win32
