// `serverorvane --check-config`: reads the settings and the installation settings, tries the
// database, and says in plain words what is wrong (never a password).
#pragma once

#include <string>

#include "shell/install_settings.hpp"

namespace orvane::shell {

// Prints its findings to standard output; returns the exit status (0: ready to serve).
int CheckConfig(const std::string& ini_path, const InstallSettings& install);

}  // namespace orvane::shell
