// The operator's window: controls, panels, the notification-area icon, and the wiring of all of
// it to the service controller. Sizes are given at 96 DPI and scaled to the monitor's DPI (the
// program is per-monitor aware), so the window keeps its layout on any display.
#include "shell/win32/server_window_win32.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include <array>
#include <chrono>

#include "shell/platform.hpp"
#include "shell/win32/window_ids.hpp"

namespace orvane::shell::win32 {
namespace {

constexpr UINT_PTR kStartTimerId = 1;
constexpr UINT_PTR kDrainTimerId = 2;
// After a minimise has gone through: going to the notification area from inside the state
// change would leave the window half-minimised.
constexpr UINT kMinimizedMessage = WM_APP + 2;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_APPWINDOW;

// One child control: where it sits at 96 DPI inside the top panel, and how it is made.
struct ControlSpec {
  int id;
  const wchar_t* window_class;
  const wchar_t* text;
  DWORD style;
  DWORD ex_style;
  int x, y, width, height;
};

constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kCheckBox = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kField = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;

// The Qt window's layout, control for control.
const std::array<ControlSpec, 16> kTopPanel = {{
    {kButtonStart, WC_BUTTONW, L"Iniciar", kButton, 0, 12, 14, 90, 30},
    {kButtonStop, WC_BUTTONW, L"Parar", kButton | WS_DISABLED, 0, 110, 14, 90, 30},
    {kDatabaseCaption, WC_STATICW, L"Banco de Dados", kLabel, 0, 12, 52, 150, 14},
    // Typed and loaded in upper case; no ES_NUMBER on the port: "90a7" must be accepted, and
    // becomes "9087" at the next start.
    {kDatabaseAddress, WC_EDITW, L"", kField | ES_UPPERCASE, WS_EX_CLIENTEDGE, 12, 68, 188, 22},
    {kPortCaption, WC_STATICW, L"Porta", kLabel, 0, 210, 52, 70, 14},
    {kDatabasePort, WC_EDITW, L"", kField, WS_EX_CLIENTEDGE, 210, 68, 70, 22},
    {kStatusCaption, WC_STATICW, L"Status", kLabel, 0, 300, 20, 70, 14},
    {kConnectionLabel, WC_STATICW, L"Desconectado", kLabel, 0, 374, 20, 140, 14},
    {kLocalAddressCaption, WC_STATICW, L"IP Interno:", kLabel, 0, 300, 52, 70, 14},
    {kLocalAddress, WC_STATICW, L"0.0.0.0", kLabel, 0, 374, 52, 140, 14},
    {kPublicAddressCaption, WC_STATICW, L"IP Externo:", kLabel, 0, 300, 72, 70, 14},
    {kPublicAddress, WC_STATICW, L"0.0.0.0", kLabel, 0, 374, 72, 140, 14},
    {kAppVersion, WC_STATICW, L"Versão do APP: 107.0", kLabel, 0, 530, 14, 200, 14},
    // One line whatever the font: the date and time must not wrap out of sight.
    {kBuildLine, WC_STATICW, L"", kLabel | SS_LEFTNOWORDWRAP, 0, 530, 32, 210, 14},
    {kAutoStart, WC_BUTTONW, L"Minimizar ao Iniciar", kCheckBox, 0, 530, 68, 150, 17},
    {kDatabaseList, WC_COMBOBOXW, L"", WS_CHILD | CBS_DROPDOWNLIST, 0, 530, 84, 100, 100},
}};

std::wstring WindowText(HWND control) {
  int n = GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(control, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return text;
}

// Only on change: setting the same text again would move the cursor of a field being typed in.
void SetTextIfChanged(HWND control, const std::string& utf8) {
  std::wstring text = Utf8ToWide(utf8);
  if (WindowText(control) == text) return;
  DWORD start = 0, end = 0;
  SendMessageW(control, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  SetWindowTextW(control, text.c_str());
  SendMessageW(control, EM_SETSEL, start, end);  // clipped to the new text; labels ignore it
}

HFONT MakeFont(int points, UINT dpi) {
  return CreateFontW(-MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                     FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

// The whole window for a client area of the given size, at the given DPI.
SIZE FrameSize(int client_width, int client_height, UINT dpi) {
  RECT r{0, 0, client_width, client_height};
  AdjustWindowRectExForDpi(&r, kStyle, FALSE, kExStyle, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

std::wstring DialogText(const std::string& utf8) {
  std::wstring in = Utf8ToWide(utf8);
  std::wstring out;
  out.reserve(in.size() + 8);
  for (size_t i = 0; i < in.size(); ++i) {
    wchar_t c = in[i];
    if (c == L'\r' || c == L'\n') {
      if (c == L'\r' && i + 1 < in.size() && in[i + 1] == L'\n') ++i;
      out += L"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

int ShowMessageBox(HWND owner, MessageIcon icon, const std::string& caption,
                   const std::string& text) {
  UINT flags = MB_OK | MB_SETFOREGROUND;
  switch (icon) {
    case MessageIcon::kNone:
      break;
    case MessageIcon::kInformation:
      flags |= MB_ICONINFORMATION;
      break;
    case MessageIcon::kWarning:
      flags |= MB_ICONWARNING;
      break;
    case MessageIcon::kError:
      flags |= MB_ICONERROR;
      break;
  }
  // Without a window to own it, the box still holds up every window of this thread.
  if (!owner) flags |= MB_TASKMODAL;
  return MessageBoxW(owner, DialogText(text).c_str(), Utf8ToWide(caption).c_str(), flags);
}

void Win32Timer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled)
    SetTimer(window_, id_, interval_ms_, nullptr);
  else
    KillTimer(window_, id_);
}

void Win32Timer::SetInterval(std::chrono::milliseconds interval) {
  interval_ms_ = static_cast<UINT>(interval.count());
  if (enabled_) SetTimer(window_, id_, interval_ms_, nullptr);
}

ServerWindow::ServerWindow() = default;

ServerWindow::~ServerWindow() {
  start_timer_.reset();
  RemoveTrayIcon();
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(small_font_), static_cast<HGDIOBJ>(large_font_),
                    static_cast<HGDIOBJ>(memo_brush_)})
    if (o) DeleteObject(o);
  if (icon_large_) DestroyIcon(icon_large_);
  if (icon_small_) DestroyIcon(icon_small_);
}

bool ServerWindow::Create(HINSTANCE instance) {
  instance_ = instance;
  icon_large_ =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  icon_small_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = icon_large_;
  wc.hIconSm = icon_small_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc)) return false;
  hwnd_ =
      CreateWindowExW(kExStyle, kWindowClass, Utf8ToWide(kAppTitle).c_str(), kStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, nullptr, instance, this);
  if (!hwnd_) return false;
  start_timer_ = std::make_unique<Win32Timer>(hwnd_, kStartTimerId);
  memo_brush_ = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
  CreateControls();
  ApplyDpi(GetDpiForWindow(hwnd_));
  // Explorer announces itself again after a restart: the icon must then be added again.
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  tray_shown_ = AddTrayIcon();
  return true;
}

void ServerWindow::CreateControls() {
  for (const ControlSpec& c : kTopPanel) {
    HWND child =
        CreateWindowExW(c.ex_style, c.window_class, c.text, c.style, 0, 0, 0, 0, hwnd_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance_, nullptr);
    switch (c.id) {
      case kButtonStart:
        button_start_ = child;
        break;
      case kButtonStop:
        button_stop_ = child;
        break;
      case kDatabaseAddress:
        database_address_ = child;
        break;
      case kDatabasePort:
        database_port_ = child;
        break;
      case kConnectionLabel:
        connection_label_ = child;
        break;
      case kLocalAddress:
        local_address_ = child;
        break;
      case kPublicAddress:
        public_address_ = child;
        break;
      case kBuildLine:
        build_line_ = child;
        break;
      case kAutoStart:
        auto_start_ = child;
        break;
      case kDatabaseList:
        database_list_ = child;
        break;
      default:
        break;
    }
  }
  SendMessageW(auto_start_, BM_SETCHECK, BST_CHECKED, 0);
  // Read-only: the log is what the requests wrote, and the operator's typing would mix with it.
  auto memo = [this](int id, DWORD visible) {
    HWND edit = CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_EDITW, L"",
        WS_CHILD | visible | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
            ES_NOHIDESEL,
        0, 0, 0, 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    // The default limit is about 32 K characters: a busy day's log is far longer.
    SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
    return edit;
  };
  activity_log_.edit = memo(kActivityLog, WS_VISIBLE);
  diagnostics_log_.edit = memo(kDiagnosticsLog, 0);  // the hidden diagnostics memo
}

void ServerWindow::ApplyDpi(UINT dpi) {
  dpi_ = dpi;
  HFONT old_small = small_font_, old_large = large_font_;
  small_font_ = MakeFont(8, dpi);
  large_font_ = MakeFont(10, dpi);
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(small_font_), FALSE);
  for (const ControlSpec& c : kTopPanel) {
    HWND child = GetDlgItem(hwnd_, c.id);
    SetWindowPos(child, nullptr, Scale(c.x), Scale(c.y), Scale(c.width), Scale(c.height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(small_font_), TRUE);
  }
  // The activity log fills the window between the two panels.
  int top = Scale(kTopPanelHeight);
  int bottom = Scale(kClientHeight - kBottomPanelHeight);
  for (HWND memo : {activity_log_.edit, diagnostics_log_.edit}) {
    SetWindowPos(memo, nullptr, 0, top, Scale(kClientWidth), bottom - top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(memo, WM_SETFONT, reinterpret_cast<WPARAM>(large_font_), TRUE);
  }
  if (old_small) DeleteObject(old_small);
  if (old_large) DeleteObject(old_large);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void ServerWindow::SetController(ServiceController* controller) {
  controller_ = controller;
  if (controller)
    SetTimer(hwnd_, kDrainTimerId, static_cast<UINT>(kDrainInterval.count()), nullptr);
  else
    KillTimer(hwnd_, kDrainTimerId);
}

void ServerWindow::ShowCentred() {
  SIZE size = FrameSize(Scale(kClientWidth), Scale(kClientHeight), dpi_);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi);
  const RECT& work = mi.rcWork;
  int x = work.left + (work.right - work.left - size.cx) / 2;
  int y = work.top + (work.bottom - work.top - size.cy) / 2;
  SetWindowPos(hwnd_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER);
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
  SetFocus(button_start_);
}

void ServerWindow::ShowState(const WindowState& s) {
  if (ended_) return;
  showing_state_ = true;
  EnableWindow(button_start_, s.button_start_enabled);
  EnableWindow(button_stop_, s.button_stop_enabled);
  EnableWindow(database_address_, s.fields_enabled);
  EnableWindow(database_port_, s.fields_enabled);
  SetTextIfChanged(database_address_, s.database_address);
  SetTextIfChanged(database_port_, s.database_port);
  SetTextIfChanged(connection_label_, s.connection_label);
  SetTextIfChanged(local_address_, s.local_address);
  SetTextIfChanged(public_address_, s.public_address);
  SetTextIfChanged(build_line_, s.build_line);
  bool checked = SendMessageW(auto_start_, BM_GETCHECK, 0, 0) == BST_CHECKED;
  if (checked != s.auto_start)
    SendMessageW(auto_start_, BM_SETCHECK, s.auto_start ? BST_CHECKED : BST_UNCHECKED, 0);
  std::wstring entry = Utf8ToWide(s.database_name);
  if (WindowText(database_list_) != entry) {
    SendMessageW(database_list_, CB_RESETCONTENT, 0, 0);
    SendMessageW(database_list_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    SendMessageW(database_list_, CB_SETCURSEL, 0, 0);
  }
  showing_state_ = false;
}

void ServerWindow::ApplyLogUpdate(const services::WindowUpdate& update) {
  Memo& memo =
      update.target == services::ActivityChannel::Diagnostics ? diagnostics_log_ : activity_log_;
  switch (update.op) {
    case services::WindowOp::AddLine:
      if (!memo.pending.empty()) memo.pending += L"\r\n";
      memo.pending += DialogText(update.text);
      break;
    case services::WindowOp::SetText:
      // Lines not yet shown would be replaced anyway.
      memo.pending.clear();
      SetWindowTextW(memo.edit, DialogText(update.text).c_str());
      break;
    case services::WindowOp::Clear:
      memo.pending.clear();
      SetWindowTextW(memo.edit, L"");
      break;
  }
}

void ServerWindow::Flush(Memo& memo) {
  if (memo.pending.empty() || ended_) return;
  LRESULT length = GetWindowTextLengthW(memo.edit);
  std::wstring text = length > 0 ? L"\r\n" + memo.pending : memo.pending;
  memo.pending.clear();
  SendMessageW(memo.edit, EM_SETSEL, length, length);
  SendMessageW(memo.edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  LRESULT lines = SendMessageW(memo.edit, EM_GETLINECOUNT, 0, 0);
  if (lines > kMaxLogLines) {
    LRESULT cut = SendMessageW(memo.edit, EM_LINEINDEX, lines - kMaxLogLines, 0);
    SendMessageW(memo.edit, EM_SETSEL, 0, cut);
    SendMessageW(memo.edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  }
  length = GetWindowTextLengthW(memo.edit);
  SendMessageW(memo.edit, EM_SETSEL, length, length);
  SendMessageW(memo.edit, EM_SCROLLCARET, 0, 0);
}

void ServerWindow::Drain() {
  if (!controller_ || ended_) return;
  controller_->PumpActivity();
  Flush(activity_log_);
  Flush(diagnostics_log_);
}

void ServerWindow::ShowMessage(MessageIcon icon, const std::string& caption,
                               const std::string& text) {
  ++open_boxes_;
  ShowMessageBox(IsWindowVisible(hwnd_) ? hwnd_ : nullptr, icon, caption, text);
  --open_boxes_;
  if (open_boxes_ == 0 && end_requested_) {
    end_requested_ = false;
    PostMessageW(hwnd_, WM_COMMAND, kMenuEndProgram, 0);
  }
}

void ServerWindow::HideToNotificationArea() {
  if (!tray_shown_) tray_shown_ = AddTrayIcon();
  if (!tray_shown_) {
    // Hidden with no icon to bring it back, it could never be found again.
    ShowWindow(hwnd_, SW_MINIMIZE);
    return;
  }
  hiding_ = true;
  if (!IsIconic(hwnd_)) ShowWindow(hwnd_, SW_MINIMIZE);
  ShowWindow(hwnd_, SW_HIDE);
  hiding_ = false;
}

void ServerWindow::RestoreWindow() {
  ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOWNORMAL);
  SetForegroundWindow(hwnd_);
}

void ServerWindow::EndProgram() {
  // The window goes once the message loop has ended and the controller is gone.
  ended_ = true;
  KillTimer(hwnd_, kDrainTimerId);
  RemoveTrayIcon();
  ShowWindow(hwnd_, SW_HIDE);
  PostQuitMessage(0);
}

bool ServerWindow::AddTrayIcon() {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd_;
  nid.uID = kTrayIconId;
  nid.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  nid.uCallbackMessage = kTrayMessage;
  nid.hIcon = icon_small_;
  lstrcpynW(nid.szTip, Utf8ToWide(kAppTitle).c_str(), ARRAYSIZE(nid.szTip));
  // TaskbarCreated also comes when the icon is still there (a change of display settings):
  // then it is only brought up to date.
  return Shell_NotifyIconW(NIM_ADD, &nid) || Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void ServerWindow::RemoveTrayIcon() {
  if (!tray_shown_) return;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd_;
  nid.uID = kTrayIconId;
  Shell_NotifyIconW(NIM_DELETE, &nid);
  tray_shown_ = false;
}

void ServerWindow::ShowTrayMenu() {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kMenuRestore, L"Restaurar");
  AppendMenuW(menu, MF_STRING, kMenuEndProgram, L"Encerrar Programa");
  POINT at;
  GetCursorPos(&at);
  // Without the window in front the menu would not close when the operator clicks elsewhere;
  // the posted message lets a second right-click open it again.
  SetForegroundWindow(hwnd_);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

void ServerWindow::OnTrayMessage(UINT mouse_message) {
  if (mouse_message == WM_LBUTTONDBLCLK)
    controller_->Restore();
  else if (mouse_message == WM_RBUTTONUP || mouse_message == WM_CONTEXTMENU)
    ShowTrayMenu();
}

void ServerWindow::OnCommand(int id, int code) {
  if (!controller_ || ended_) return;
  switch (id) {
    case kButtonStart:
      if (code == BN_CLICKED) controller_->Start();
      break;
    case kButtonStop:
      if (code == BN_CLICKED) controller_->Stop();
      break;
    case kAutoStart:
      if (code == BN_CLICKED)
        controller_->SetAutoStart(SendMessageW(auto_start_, BM_GETCHECK, 0, 0) == BST_CHECKED);
      break;
    case kDatabaseAddress:
      if (code == EN_CHANGE && !showing_state_)
        controller_->SetDatabaseAddress(WideToUtf8(WindowText(database_address_)));
      break;
    case kDatabasePort:
      if (code == EN_CHANGE && !showing_state_)
        controller_->SetDatabasePort(WideToUtf8(WindowText(database_port_)));
      break;
    case kMenuRestore:
      controller_->Restore();
      break;
    case kMenuEndProgram:
      // A box's modal loop delivers the menu's command: the command that opened the box is
      // still under way, so the end waits until the box is closed.
      if (open_boxes_ > 0)
        end_requested_ = true;
      else
        controller_->Quit();
      break;
    default:
      break;
  }
}

void ServerWindow::PaintPanels(HDC dc) {
  RECT client;
  GetClientRect(hwnd_, &client);
  RECT top{0, 0, client.right, Scale(kTopPanelHeight)};
  RECT bottom{0, client.bottom - Scale(kBottomPanelHeight), client.right, client.bottom};
  DrawEdge(dc, &top, BDR_RAISEDINNER, BF_RECT);
  DrawEdge(dc, &bottom, BDR_RAISEDINNER, BF_RECT);
}

void ServerWindow::EndSession() {
  // Logoff or shutdown: no "cannot close" box; the listener stops cleanly and requests in
  // flight finish, within the time the system gives a program to end.
  if (ended_ || !controller_) return;
  controller_->Quit();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ended_ && std::chrono::steady_clock::now() < deadline)
    controller_->PumpActivity(std::chrono::milliseconds(100));
}

LRESULT CALLBACK ServerWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<ServerWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<ServerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->HandleMessage(msg, wp, lp);
}

LRESULT ServerWindow::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == taskbar_created_ && taskbar_created_ != 0) {
    tray_shown_ = AddTrayIcon();
    return 0;
  }
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_TIMER:
      if (wp == kDrainTimerId) {
        Drain();
      } else if (start_timer_ && wp == start_timer_->Id()) {
        // A tick while a box is open is dropped (the box's modal loop delivers it in the
        // middle of another command); the next one comes an interval later.
        if (open_boxes_ == 0) start_timer_->Tick();
      }
      return 0;
    case kTrayMessage:
      if (controller_ && !ended_) OnTrayMessage(static_cast<UINT>(LOWORD(lp)));
      return 0;
    case WM_SIZE:
      if (wp == SIZE_MINIMIZED && !hiding_) PostMessageW(hwnd_, kMinimizedMessage, 0, 0);
      break;
    case kMinimizedMessage:
      // Minimised by the operator (the minimise button, or a click on the taskbar button of
      // the active window): to the notification area.
      if (controller_ && !ended_ && tray_shown_ && open_boxes_ == 0 && IsIconic(hwnd_) &&
          IsWindowVisible(hwnd_))
        controller_->Minimized();
      return 0;
    case WM_CLOSE:
      // The close is refused: a box, then the notification area. While another box is open the
      // command that opened it is still running: the close is ignored.
      if (controller_ && !ended_ && open_boxes_ == 0) controller_->Close();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wp) EndSession();
      return 0;
    case WM_DPICHANGED: {
      ApplyDpi(HIWORD(wp));
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      SIZE size = FrameSize(Scale(kClientWidth), Scale(kClientHeight), dpi_);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      // The read-only log keeps the white of a text field.
      if (reinterpret_cast<HWND>(lp) == activity_log_.edit ||
          reinterpret_cast<HWND>(lp) == diagnostics_log_.edit) {
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(memo_brush_);
      }
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      PaintPanels(dc);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_DESTROY:
      RemoveTrayIcon();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace orvane::shell::win32
