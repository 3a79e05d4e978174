// The Win32 window's class name, control identifiers and private messages. Tests drive the
// running window with these, as the window's own controls and notification icon would.
#pragma once

#include <windows.h>

namespace orvane::shell::win32 {

inline constexpr const wchar_t* kWindowClass = L"TfrmServerOrvane";

enum ControlId : int {
  kButtonStart = 101,
  kButtonStop = 102,
  kEdtBanco = 103,
  kEdtPorta = 104,
  kLabel1 = 105,
  kLblConectado = 106,
  kLabel3 = 107,
  kLabel4 = 108,
  kLabel5 = 109,
  kLblIpInterno = 110,
  kLabel6 = 111,
  kLblIpExterno = 112,
  kLabel2 = 113,
  kLabel7 = 114,
  kCheckBox1 = 115,
  kComboBox1 = 116,
  kMemINFO = 117,
  kMemo1 = 118,
};

// Commands of the notification icon's menu (WM_COMMAND).
enum MenuId : int {
  kRestaurar1 = 201,
  kEncerrarPrograma1 = 202,
};

// The notification icon's callback: lParam is the mouse message (WM_LBUTTONDBLCLK,
// WM_RBUTTONUP).
inline constexpr UINT kTrayMessage = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;

}  // namespace orvane::shell::win32
