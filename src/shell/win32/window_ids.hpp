// The Win32 window's class name, control identifiers and private messages. Tests drive the
// running window with these, as the window's own controls and notification icon would.
#pragma once

#include <windows.h>

namespace orvane::shell::win32 {

inline constexpr const wchar_t* kWindowClass = L"TfrmServerOrvane";

enum ControlId : int {
  kButtonStart = 101,
  kButtonStop = 102,
  kDatabaseAddress = 103,
  kDatabasePort = 104,
  kStatusCaption = 105,
  kConnectionLabel = 106,
  kDatabaseCaption = 107,
  kPortCaption = 108,
  kLocalAddressCaption = 109,
  kLocalAddress = 110,
  kPublicAddressCaption = 111,
  kPublicAddress = 112,
  kBuildLine = 113,
  kAppVersion = 114,
  kAutoStart = 115,
  kDatabaseList = 116,
  kActivityLog = 117,
  kDiagnosticsLog = 118,
};

// Commands of the notification icon's menu (WM_COMMAND).
enum MenuId : int {
  kMenuRestore = 201,
  kMenuEndProgram = 202,
};

// The notification icon's callback: lParam is the mouse message (WM_LBUTTONDBLCLK,
// WM_RBUTTONUP).
inline constexpr UINT kTrayMessage = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;

}  // namespace orvane::shell::win32
