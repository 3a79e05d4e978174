// Thousands of clients that send half a request and stall: the app's requests are still
// answered at once, and every stalled connection is closed at the request deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <vector>

#include "http_client.hpp"
#include "rest/http/listener.hpp"
#include "shell/platform.hpp"
#include "test_events.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace http = orvane::rest::http;

#if defined(_WIN32)
// Under Wine every socket of the process is served through the one wineserver process, and
// 4,000 of them measure Wine rather than the program.
constexpr int kStalled = 200;
#else
constexpr int kStalled = 2000;
#endif
constexpr int kDeadlineMs = 2000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

TEST(SlowClients, TwoThousandStalledConnectionsDoNotDelayOthersAndCloseAtTheDeadline) {
  // Both ends of every connection live in this process.
  long limit = orvane::shell::RaiseDescriptorLimit();
  if (limit >= 0 && limit < 2 * kStalled + 200)
    GTEST_SKIP() << "open-file limit " << limit << " is too low for this test";

  http::HttpListener listener;
  listener.SetEventService(orvane::test::TestEventService());
  listener.SetBindAddress("127.0.0.1");
  listener.SetServicePort(0);
  http::ListenerLimits limits;
  limits.request_timeout_ms = kDeadlineMs;
  listener.SetLimits(limits);
  listener.SetActive(true);
  int port = listener.BoundPort();

  struct Stalled {
    int fd;
    // Taken before the connect: the server's deadline starts no earlier, however long a busy
    // machine keeps this thread between the connect and the write.
    Clock::time_point opened;
    Clock::duration closed_after{};
    bool closed = false;
  };
  std::vector<Stalled> stalled;
  stalled.reserve(kStalled);
  for (int i = 0; i < kStalled; ++i) {
    Clock::time_point before = Clock::now();
    int fd = orvane::test::OpenConnection(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    ASSERT_TRUE(orvane::test::WriteAll(fd, "GET /getClientes HTTP/1.1\r\nHost: x\r\nX-A: "));
    stalled.push_back({fd, before});
  }

  // The app's requests meanwhile: each answered well within 100 ms.
  std::vector<double> latencies;
  for (int i = 0; i < 9; ++i) {
    auto t0 = Clock::now();
    auto reply = orvane::test::SendRaw(port, "GET /getClientes HTTP/1.1\r\nHost: x\r\n\r\n", 5000);
    latencies.push_back(Ms(Clock::now() - t0));
    EXPECT_EQ(reply.status, 200);
  }
  std::sort(latencies.begin(), latencies.end());
  std::cout << "normal request beside " << kStalled << " stalled: median " << latencies[4]
            << " ms, worst " << latencies.back() << " ms\n";
  EXPECT_LT(latencies[4], 100.0);
  EXPECT_LT(latencies.back(), 1000.0);

  // Every stalled connection is closed by the server, none long before nor long after its
  // deadline.
  std::map<int, size_t> open_fds;  // connection -> its place in `stalled`
  for (size_t i = 0; i < stalled.size(); ++i) open_fds[stalled[i].fd] = i;
  size_t open = stalled.size();
  auto give_up = Clock::now() + milliseconds(kDeadlineMs + 10000);
  while (open > 0 && Clock::now() < give_up) {
    std::vector<int> waiting;
    for (const auto& [fd, i] : open_fds) waiting.push_back(fd);
    for (int fd : orvane::test::WaitAnyClosed(waiting, 200)) {
      Stalled& s = stalled[open_fds[fd]];
      s.closed = true;
      s.closed_after = Clock::now() - s.opened;
      orvane::test::CloseConnection(fd);
      open_fds.erase(fd);
      --open;
    }
  }
  double earliest = 1e9, latest = 0;
  for (auto& s : stalled) {
    if (!s.closed) {
      orvane::test::CloseConnection(s.fd);
      continue;
    }
    earliest = std::min(earliest, Ms(s.closed_after));
    latest = std::max(latest, Ms(s.closed_after));
  }
  std::cout << "stalled connections closed " << earliest << " to " << latest
            << " ms after their half request (deadline " << kDeadlineMs << " ms)\n";
  EXPECT_EQ(open, 0u) << "connections left open past the deadline";
  EXPECT_GE(earliest, kDeadlineMs - 100.0);
  EXPECT_LE(latest, kDeadlineMs + 3000.0);
}

}  // namespace
