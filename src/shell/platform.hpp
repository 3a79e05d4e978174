// What the shell needs from the operating system beyond standard C++: stop signals, file
// permissions, the executable's location. One file per platform implements it.
#pragma once

#include <chrono>
#include <string>

namespace orvane::shell {

// Routes SIGINT and SIGTERM to WaitForStopRequest; call before starting any thread.
void InstallStopSignals();
// True once a stop was requested; waits up to `timeout` for one.
bool WaitForStopRequest(std::chrono::milliseconds timeout);
void RequestStop();

bool IsReadableByOthers(const std::string& path);
std::string ExecutableDirectory();

}  // namespace orvane::shell
