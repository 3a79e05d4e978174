// The ledger of uploads: what each record an upload from the app stored became, so that the
// same upload sent again (the phone's network lost the reply after the commit) stores nothing
// twice and gets the first one's reply.
//
// A record is known by the app's own key for it, a digest of the typed values the server read
// from it, and its occurrence among identical records of one upload. An entry counts only while
// it is recent and the rows it names are still stored as it recorded them; otherwise the record
// is stored again. The claim, the business writes and the entry's result commit together, so a
// retry that arrives while the first attempt is still at work waits for it at the claim.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "services/clock.hpp"

namespace orvane::services {

// The table's definition, built from sql/upload_ledger.sql.
extern const char* const kUploadLedgerDdl;
inline constexpr std::string_view kUploadLedgerTable = "orvane_upload_ledger";

// SHA-256, in hex, of a sequence of typed values: each value's kind and length go in with it,
// so that no two different sequences run together.
class RecordDigest {
 public:
  RecordDigest();
  ~RecordDigest();
  RecordDigest(const RecordDigest&) = delete;
  RecordDigest& operator=(const RecordDigest&) = delete;

  RecordDigest& Add(const db::Param& value);
  std::string Hex();

 private:
  void Feed(char kind, std::string_view bytes);
  void* state_;
};

// Whether the ledger can be used: the table is created at start when it is missing; when it
// cannot be, uploads are stored as they come and the operator is warned at most once an hour.
class UploadLedger {
 public:
  using Clock = std::chrono::steady_clock;

  // Creates the table when missing. False, with the reason, when it cannot be used.
  bool Ensure(db::Connection& conn, std::string& problem);
  bool Available() const;
  // While it is unavailable: true at most once an hour, when it is time to try to create the
  // table again and, should that fail, to warn.
  bool DueForCheck(Clock::time_point now);
  // The warning for the operator while it is unavailable.
  std::string Warning() const;
  // Deletes entries older than `max_age`, at most `batch` at a time, at most once an hour.
  void PurgeIfDue(db::Connection& conn, const LocalTime& now, std::chrono::hours max_age,
                  Clock::time_point at, int batch = 1000);

 private:
  mutable std::mutex mutex_;
  bool available_ = false;
  std::string problem_;
  std::optional<Clock::time_point> last_warning_;
  std::optional<Clock::time_point> last_purge_;
};

// One record's claim, inside the open transaction.
struct LedgerClaim {
  int64_t id = 0;
  // The record was stored before and still is: nothing is written again.
  bool replay = false;
  std::string erp_keys;  // what it became (for a replay)
  std::optional<std::string> reply;
  // Another record with the same app key and other content is on the ledger.
  bool other_content = false;
};

struct LedgerRecord {
  std::string_view event;
  std::string app_key;
  std::string digest;
  int occurrence = 1;
};

// Claims the record: a new entry, or the one already there. An entry older than `max_age`, or
// whose rows `still_stored` no longer finds, is claimed anew (the record is stored again).
LedgerClaim ClaimRecord(db::Connection& conn, const LedgerRecord& record, const LocalTime& now,
                        std::chrono::hours max_age,
                        const std::function<bool(std::string_view erp_keys)>& still_stored);
// Whether the ledger has an entry for the record (however old).
bool LedgerHolds(db::Connection& conn, const LedgerRecord& record);
// Notes what a claimed record became, and the reply to give its retries.
void SettleRecord(db::Connection& conn, const LedgerClaim& claim, std::string_view erp_keys,
                  const std::optional<std::string>& reply = std::nullopt);

}  // namespace orvane::services
