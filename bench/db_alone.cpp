// The database alone: one statement run over and over from kept connections, each with its
// statement prepared once, as the fastest client of this database could. bench/load.sh sets the
// server's figures beside these.
//
//   db_alone SECONDS CONNECTIONS SQL [MAX_KEY]
//
// With MAX_KEY, the statement's one parameter is a random key from 1 to MAX_KEY. The database
// comes from ORVANE_DB_HOST, ORVANE_DB_PORT, ORVANE_DB_NAME, ORVANE_DB_USER and
// ORVANE_DB_PASSWORD. Prints "requests/s p50-ms p99-ms".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.hpp"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: db_alone SECONDS CONNECTIONS SQL [MAX_KEY]\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const int connections = std::atoi(argv[2]);
  const std::string sql = argv[3];
  const int64_t max_key = argc > 4 ? std::atoll(argv[4]) : 0;

  db::ConnectionSettings settings;
  settings.host = Env("ORVANE_DB_HOST", "127.0.0.1");
  settings.port = std::atoi(Env("ORVANE_DB_PORT", "3306").c_str());
  settings.database = Env("ORVANE_DB_NAME", "roziza");
  settings.user = Env("ORVANE_DB_USER", "root");
  settings.password = Env("ORVANE_DB_PASSWORD", "");

  std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
  std::atomic<bool> failed{false};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < connections; ++t)
    threads.emplace_back([&, t] {
      try {
        db::Connection c;
        c.Open(settings);
        std::mt19937_64 random(static_cast<uint64_t>(t) + 1);
        std::uniform_int_distribution<int64_t> key(1, std::max<int64_t>(max_key, 1));
        auto& mine = latencies[static_cast<size_t>(t)];
        while (Clock::now() < end) {
          auto began = Clock::now();
          std::vector<db::Param> params;
          if (max_key > 0) params.push_back(db::Param::Int(key(random)));
          db::Table rows = c.Query(sql, params);
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "db_alone: %s\n", e.what());
        failed = true;
      }
    });
  for (auto& t : threads) t.join();
  if (failed) return 1;

  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  if (all.empty()) return 1;
  std::sort(all.begin(), all.end());
  auto at = [&](double q) {
    return all[std::min(all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())))];
  };
  std::printf("%.0f %.2f %.2f\n", static_cast<double>(all.size()) / seconds, at(0.50), at(0.99));
  return 0;
}
