// The service controller: what the operator's window does, free of any toolkit. The headless
// program and the console window both drive the service through it.
#pragma once

#include <memory>
#include <string>

#include "rest/http/listener.hpp"
#include "services/activity_sink.hpp"
#include "services/tdm.hpp"
#include "shell/ini_file.hpp"
#include "shell/install_settings.hpp"
#include "shell/settings.hpp"

namespace orvane::shell {

class ServiceController {
 public:
  ServiceController(std::string ini_path, InstallSettings install, services::ActivitySink& sink);
  ~ServiceController();

  // The window's two fields.
  const std::string& Endereco() const { return fields_.endereco; }
  void SetEndereco(const std::string& text);  // held in upper case
  const std::string& Porta() const { return fields_.porta; }
  void SetPorta(std::string text) { fields_.porta = std::move(text); }

  // Reads the file into the fields and applies them; stops the service. A port that is not an
  // integer fails here with the conversion error.
  void LerConfiguracoes();
  // Saves the fields (a port that is not an integer becomes "9087").
  void GravarConfiguracoes();

  // Start saves, re-reads and activates the listener. Returns false with the reason when the
  // listener cannot start; the service then stays stopped.
  bool Start(std::string& error);
  void Stop();
  bool Running() const { return listener_.Active(); }
  uint16_t BoundPort() const { return listener_.BoundPort(); }

 private:
  // The data modules' environment follows the fields; only changed while the service is stopped.
  void ApplyEnvironment();
  db::ConnectionSettings DatabaseSettings(const std::string& password) const;

  IniFile ini_;
  InstallSettings install_;
  services::ActivitySink& sink_;
  std::shared_ptr<services::ServiceEnvironment> env_;
  ConnectionSettings fields_;
  rest::http::TRestServicePooler listener_;
};

}  // namespace orvane::shell
