// Thousands of clients that send half a request and stall: the app's requests are still
// answered at once, and every stalled connection is closed at the request deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <thread>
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
  // All of them come from one address here; the cap per address has a test of its own.
  limits.max_connections_per_address = 1000000;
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

// A listener of the test events on a loopback port with `limits`.
std::unique_ptr<http::HttpListener> Listen(const http::ListenerLimits& limits) {
  auto listener = std::make_unique<http::HttpListener>();
  listener->SetEventService(orvane::test::TestEventService());
  listener->SetBindAddress("0.0.0.0");
  listener->SetServicePort(0);
  listener->SetLimits(limits);
  listener->SetActive(true);
  return listener;
}

std::vector<int> OpenStalled(int port, int n, const char* from) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = orvane::test::OpenConnection(port, from);
    EXPECT_GE(fd, 0);
    if (fd < 0) break;
    orvane::test::WriteAll(fd, "GET /getClientes HTTP/1.1\r\nHost: x\r\n");
    fds.push_back(fd);
  }
  return fds;
}

// Connections of `fds` the server closes within `ms`.
size_t ClosedWithin(const std::vector<int>& fds, int ms) {
  size_t closed = 0;
  auto until = Clock::now() + milliseconds(ms);
  std::vector<int> open = fds;
  while (!open.empty() && Clock::now() < until) {
    for (int fd : orvane::test::WaitAnyClosed(open, 50)) {
      open.erase(std::find(open.begin(), open.end(), fd));
      ++closed;
    }
  }
  return closed;
}

int StatusFrom(int port, const char* from) {
  return orvane::test::SendRaw(port, "GET /getClientes HTTP/1.1\r\nHost: x\r\n\r\n", 5000, from)
      .status;
}

TEST(SlowClients, OneAddressHoldsNoMoreThanItsCapAndOthersAreServed) {
  http::ListenerLimits limits;
  limits.request_timeout_ms = 10000;
  limits.max_connections_per_address = 20;
  auto listener = Listen(limits);
  const int port = listener->BoundPort();

  std::vector<int> held = OpenStalled(port, 20, "127.0.0.1");
  std::vector<int> refused = OpenStalled(port, 10, "127.0.0.1");
  EXPECT_EQ(ClosedWithin(refused, 2000), refused.size()) << "connections past the cap";
  EXPECT_EQ(ClosedWithin(held, 200), 0u) << "connections within the cap";
  EXPECT_EQ(StatusFrom(port, "127.0.0.1"), 503);
  EXPECT_EQ(StatusFrom(port, "127.0.0.2"), 200) << "another address";

  // A connection that ends gives its place back.
  orvane::test::CloseConnection(held.back());
  held.pop_back();
  int status = 0;
  for (int i = 0; i < 40 && status != 200; ++i) {
    std::this_thread::sleep_for(milliseconds(25));
    status = StatusFrom(port, "127.0.0.1");
  }
  EXPECT_EQ(status, 200);
  for (int fd : held) orvane::test::CloseConnection(fd);
  for (int fd : refused) orvane::test::CloseConnection(fd);
}

TEST(SlowClients, TrustedAddressIsNotCapped) {
  http::ListenerLimits limits;
  limits.request_timeout_ms = 10000;
  limits.max_connections_per_address = 5;
  limits.trusted_addresses = {"127.0.0.1"};
  auto listener = Listen(limits);
  const int port = listener->BoundPort();
  std::vector<int> held = OpenStalled(port, 15, "127.0.0.1");
  EXPECT_EQ(ClosedWithin(held, 500), 0u);
  EXPECT_EQ(StatusFrom(port, "127.0.0.1"), 200);
  for (int fd : held) orvane::test::CloseConnection(fd);
}

TEST(SlowClients, BodiesInFlightShareOneBudget) {
  http::ListenerLimits limits;
  limits.request_timeout_ms = 10000;
  limits.max_body_bytes = 2 << 20;
  limits.body_bytes_in_flight = 4 << 20;
  auto listener = Listen(limits);
  const int port = listener->BoundPort();
  auto post_head = [](size_t length) {
    return "POST /getClientes HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
           "Content-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  auto hold = [&](const char* from) {
    int fd = orvane::test::OpenConnection(port, from);
    EXPECT_GE(fd, 0);
    orvane::test::WriteAll(fd, post_head(2 << 20) + "abc");
    std::this_thread::sleep_for(milliseconds(100));
    return fd;
  };
  auto upload_from = [&](const char* from) {
    return orvane::test::SendRaw(port, post_head(1 << 20) + std::string(1 << 20, 'x'), 5000, from)
        .status;
  };
  // One address holds half of the budget at most.
  std::vector<int> held{hold("127.0.0.1")};
  EXPECT_EQ(upload_from("127.0.0.1"), 503) << "past the address's share";
  EXPECT_NE(upload_from("127.0.0.3"), 503) << "another address";
  // Two bodies of 2 MiB announced and withheld fill the budget.
  held.push_back(hold("127.0.0.2"));
  auto over = orvane::test::SendRaw(port, post_head(1 << 20) + std::string(1 << 20, 'x'), 5000,
                                    "127.0.0.3");
  EXPECT_EQ(over.status, 503) << "a declared body past the budget";
  EXPECT_EQ(over.body, "Server busy");
  auto chunked = orvane::test::SendRaw(
      port,
      "POST /getClientes HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" +
          std::string(1 << 20, 'x') + "\r\n0\r\n\r\n",
      5000, "127.0.0.3");
  EXPECT_EQ(chunked.status, 503) << "a chunk past the budget";
  EXPECT_EQ(StatusFrom(port, "127.0.0.3"), 200) << "a request without a body";

  // The budget comes back when a connection ends.
  orvane::test::CloseConnection(held.back());
  held.pop_back();
  int status = 503;
  for (int i = 0; i < 40 && status == 503; ++i) {
    std::this_thread::sleep_for(milliseconds(25));
    status = upload_from("127.0.0.3");
  }
  EXPECT_NE(status, 503);
  for (int fd : held) orvane::test::CloseConnection(fd);
}

}  // namespace
