// What the service controller shows and how: the state of the operator's window and the
// interface a front-end implements (the Qt window, the headless printer, a fake in tests).
#pragma once

#include <chrono>
#include <string>

#include "services/activity_sink.hpp"

namespace orvane::shell {

inline constexpr const char* kAppTitle = "Server Orvane";
inline constexpr const char* kAppVersionText = "Versão do APP: 107.0";
inline constexpr const char* kAttentionCaption = "Atenção";
// Texts keep the carriage return the operator's dialogs use as line break.
inline constexpr const char* kSecondCopyText =
    "Este programa já está aberto.\rNão posso permitir mais de uma instância aberta.";
inline constexpr const char* kCannotCloseText = "Não é possível fechar o servidor";
inline constexpr const char* kDatabaseDownText = "Não é possível conectar ao banco de dados. Erro:";
inline constexpr const char* kDisconnectedText = "Desconectado";

// The window's geometry at 96 DPI, the same whatever draws it: the client area, and the top
// panel (buttons and fields) and the empty bottom panel that the activity log lies between.
inline constexpr int kClientWidth = 742;
inline constexpr int kClientHeight = 490;
inline constexpr int kTopPanelHeight = 102;
inline constexpr int kBottomPanelHeight = 41;
// How often a window hands the activity sink's updates to its controls, on its own thread.
inline constexpr std::chrono::milliseconds kDrainInterval{100};
// The log grows with every request; the oldest lines go first past this.
inline constexpr int kMaxLogLines = 20000;

// Everything on the window that follows the service's state. The two logs are not kept here:
// their lines go straight to the view (ServerView::ApplyLogUpdate).
struct WindowState {
  bool button_start_enabled = true;
  bool button_stop_enabled = false;
  bool fields_enabled = true;    // the database address and port
  std::string database_address;  // held in upper case
  std::string database_port;
  std::string connection_label = kDisconnectedText;
  std::string local_address = "0.0.0.0";
  std::string public_address = "0.0.0.0";
  std::string build_line;     // "Atualizado em ..." of the executable
  std::string database_name;  // the database name, in the hidden database list
  bool auto_start = true;     // "Minimizar ao Iniciar": start and hide five seconds after opening
  // False once the window went to the notification area (or was minimised where there is none).
  bool window_visible = true;

  bool operator==(const WindowState&) const = default;
};

enum class MessageIcon { kNone, kInformation, kWarning, kError };

// Modal message boxes. A text may hold "\r" as a line break.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void ShowMessage(MessageIcon icon, const std::string& caption,
                           const std::string& text) = 0;
};

class ServerView : public MessageBoxes {
 public:
  virtual void ShowState(const WindowState& state) = 0;
  // An update of the activity or diagnostics log from the activity sink, in the order issued.
  virtual void ApplyLogUpdate(const services::WindowUpdate& update) = 0;
  // The updates taken from the sink in one round have all been applied.
  virtual void ActivityShown() {}
  virtual void HideToNotificationArea() = 0;
  virtual void RestoreWindow() = 0;  // normal state, brought to the front
  virtual void EndProgram() = 0;
};

}  // namespace orvane::shell
