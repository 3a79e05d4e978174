// The settings file beside the executable: database address and service port.
#pragma once

#include <string>

#include "shell/ini_file.hpp"

namespace orvane::shell {

inline constexpr const char* kSettingsFileName = "ServerOrvane.ini";
inline constexpr const char* kDefaultAddress = "localhost";
inline constexpr const char* kDefaultPort = "9087";

struct ConnectionSettings {
  std::string address;  // held in upper case, as the window's address field holds it
  std::string port;     // text; converted when applied
};

ConnectionSettings ReadConnectionSettings(IniFile& ini);
// Replaces a port that is not an integer by "9087" first, as saving always does.
void WriteConnectionSettings(IniFile& ini, ConnectionSettings& settings);
bool IsIntegerText(const std::string& text);

}  // namespace orvane::shell
