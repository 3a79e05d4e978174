// Reading and writing the settings file.
#include "shell/settings.hpp"

#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::shell {

// The same conversion LoadSettings applies to the port, so text accepted here does not throw
// there.
bool IsIntegerText(const std::string& text) {
  try {
    rest::ParseInt32(text);
    return true;
  } catch (const rest::ConversionError&) {
    return false;
  }
}

ConnectionSettings ReadConnectionSettings(IniFile& ini) {
  ini.Load();
  ConnectionSettings s;
  s.address = rest::ToUpper(ini.Read("Banco", "Endereco", kDefaultAddress));
  // Kept as text, unchecked: a bad port still reaches the window's field and fails only when the
  // controller converts it.
  s.port = ini.Read("Banco", "Porta", kDefaultPort);
  return s;
}

void WriteConnectionSettings(IniFile& ini, ConnectionSettings& settings) {
  // Changes the caller's struct too, not just the file.
  if (!IsIntegerText(settings.port)) settings.port = kDefaultPort;
  // Reloads first so the two writes go over the file's present contents, not an earlier read.
  ini.Load();
  ini.Write("Banco", "Endereco", settings.address);
  ini.Write("Banco", "Porta", settings.port);
  ini.Save();
}

}  // namespace orvane::shell
