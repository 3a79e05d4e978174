// Reading and writing the settings file.
#include "shell/settings.hpp"

#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::shell {

bool IsIntegerText(const std::string& text) {
  try {
    rest::StrToInt(text);
    return true;
  } catch (const rest::ConversionError&) {
    return false;
  }
}

ConnectionSettings ReadConnectionSettings(IniFile& ini) {
  ini.Load();
  ConnectionSettings s;
  s.endereco = rest::ToUpper(ini.Read("Banco", "Endereco", kDefaultAddress));
  s.porta = ini.Read("Banco", "Porta", kDefaultPort);
  return s;
}

void WriteConnectionSettings(IniFile& ini, ConnectionSettings& settings) {
  if (!IsIntegerText(settings.porta)) settings.porta = kDefaultPort;
  ini.Load();
  ini.Write("Banco", "Endereco", settings.endereco);
  ini.Write("Banco", "Porta", settings.porta);
  ini.Save();
}

}  // namespace orvane::shell
