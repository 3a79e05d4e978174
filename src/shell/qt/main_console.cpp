// serverorvane-console: the operator's window with the notification-area icon.
#include "shell/qt/console.hpp"

int main(int argc, char** argv) {
  return orvane::shell::qt::RunConsole(argc, argv);
}
