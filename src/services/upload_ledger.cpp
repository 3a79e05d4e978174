// The ledger of uploads: its table, the digest of a record, and the claim of a record.
#include "services/upload_ledger.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace orvane::services {

// Turns a record's typed values into a SHA-256 digest, and keeps a database table where a record
// with that digest is claimed and later marked with its result. ClaimRecord inserts or locks the
// record's row, and SettleRecord fills that row by the id the claim carries. The UploadLedger
// object guards with one mutex whether the table can be used, why not, and when it last warned and
// purged. The row functions never consult that state; they work only on the connection they are
// given.
RecordDigest::RecordDigest() : state_(EVP_MD_CTX_new()) {
  if (!state_ || !EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(state_), EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 is not available");
}

RecordDigest::~RecordDigest() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_));
}

// Puts a 9-byte head, one kind byte and eight bytes of size, before the bytes. Text "ab" then "c"
// is hashed as t,2,ab,t,1,c, which differs from "a" then "bc". The size goes in with the machine's
// own byte order, so digests agree only between machines of the same order.
void RecordDigest::Feed(char kind, std::string_view bytes) {
  const uint64_t size = bytes.size();
  char head[9];
  head[0] = kind;
  std::memcpy(head + 1, &size, sizeof size);
  auto* ctx = static_cast<EVP_MD_CTX*>(state_);
  EVP_DigestUpdate(ctx, head, sizeof head);
  EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
}

// The kind letters and integer widths are part of every stored digest: changing one would stop
// existing entries from matching the same values. Dates, times and date-times share the integer
// field, and only their letters keep them apart.
RecordDigest& RecordDigest::Add(const db::Param& value) {
  using Kind = db::Param::Kind;
  auto whole = [&](char kind, int64_t v) {
    Feed(kind, std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
  };
  switch (value.kind) {
    case Kind::kNull:
      // Null has a letter of its own, so it differs from empty text although both have length
      // zero.
      Feed('0', {});
      break;
    case Kind::kInt:
      whole('i', value.i);
      break;
    case Kind::kFloat:
      // The number is hashed by its representation, so 0.0 and -0.0 give different digests.
      Feed('f', std::string_view(reinterpret_cast<const char*>(&value.d), sizeof value.d));
      break;
    case Kind::kText:
      Feed('t', value.s);
      break;
    case Kind::kBytes:
      Feed('b', value.s);
      break;
    case Kind::kDate:
      whole('d', value.i);
      break;
    case Kind::kTime:
      whole('h', value.i);
      break;
    case Kind::kDateTime:
      whole('m', value.i);
      break;
  }
  return *this;
}

// Finishes the hash, so it is called once, after the last Add. The 32 bytes become 64 digits, high
// half first: 0xAF gives "af".
std::string RecordDigest::Hex() {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), sum, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += kHex[sum[i] >> 4];
    hex += kHex[sum[i] & 15];
  }
  return hex;
}

bool UploadLedger::Ensure(db::Connection& conn, std::string& problem) {
  std::lock_guard lock(mutex_);
  try {
    conn.Execute(kUploadLedgerDdl);
    // Fetches no row, but fails when the table exists and cannot be read.
    conn.Query("select id from orvane_upload_ledger limit 0");
    available_ = true;
    problem_.clear();
  } catch (const db::DbError& e) {
    available_ = false;
    problem_ = e.what();
    // The failure itself starts the hour, so DueForCheck first answers true an hour after it.
    last_warning_ = Clock::now();
  }
  problem = problem_;
  return available_;
}

bool UploadLedger::Available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

bool UploadLedger::DueForCheck(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (available_ || (last_warning_ && now - *last_warning_ < std::chrono::hours(1))) return false;
  // Set under the same lock as the test, so of several threads asking together only one gets true.
  last_warning_ = now;
  return true;
}

std::string UploadLedger::Warning() const {
  std::lock_guard lock(mutex_);
  return "Aviso: sem o registro de envios (tabela " + std::string(kUploadLedgerTable) + ": " +
         problem_ + "); um envio que o app repetir será gravado de novo.";
}

void UploadLedger::PurgeIfDue(db::Connection& conn, const LocalTime& now,
                              std::chrono::hours max_age, Clock::time_point at, int batch) {
  {
    std::lock_guard lock(mutex_);
    if (!available_ || (last_purge_ && at - *last_purge_ < std::chrono::hours(1))) return;
    // Noted before the deletes run, so a purge that throws is not tried again for an hour. The
    // lock is released first, so the deletes do not hold up other callers.
    last_purge_ = at;
  }
  const int64_t before =
      now.DateTimeMs() - std::chrono::duration_cast<std::chrono::milliseconds>(max_age).count();
  // Small deletes, each its own statement: the table stays open to the uploads meanwhile.
  for (int round = 0; round < 100; ++round) {
    const db::ExecResult r = conn.Execute(
        "delete from orvane_upload_ledger where stored_at < ? limit " + std::to_string(batch),
        {db::Param::DateTime(before)});
    // A short batch means nothing older is left: with a batch of 1000, 2500 old rows take rounds
    // of 1000, 1000 and 500. The cap of 100 rounds leaves any remainder to a later purge.
    if (r.affected_rows < static_cast<uint64_t>(batch)) break;
  }
}

LedgerClaim ClaimRecord(db::Connection& conn, const LedgerRecord& record, const LocalTime& now,
                        std::chrono::hours max_age,
                        const std::function<bool(std::string_view erp_keys)>& still_stored) {
  const db::Param event = db::Param::Text(std::string(record.event));
  const db::Param key = db::Param::Text(record.app_key);
  const db::Param digest = db::Param::Text(record.digest);
  const db::Param occurrence = db::Param::Int(record.occurrence);
  const db::Param stamp = db::Param::DateTime(now.DateTimeMs());
  const db::Param recent = db::Param::DateTime(
      now.DateTimeMs() - std::chrono::duration_cast<std::chrono::milliseconds>(max_age).count());
  LedgerClaim claim;
  // A second attempt of the same record waits here until the first one's transaction ends.
  const db::ExecResult inserted = conn.Execute(
      "insert ignore into orvane_upload_ledger (event, app_key, digest, occurrence, stored_at) "
      "values (?, ?, ?, ?, ?)",
      {event, key, digest, occurrence, stamp});
  if (inserted.affected_rows == 1) {
    claim.id = static_cast<int64_t>(inserted.insert_id);
  } else {
    // Locks the row until the transaction ends; the fourth column is 1 when the entry is recent.
    db::Table found = conn.Query(
        "select id, erp_keys, reply, stored_at >= ? from orvane_upload_ledger "
        "where event = ? and app_key = ? and digest = ? and occurrence = ? for update",
        {recent, event, key, digest, occurrence});
    if (found.RowCount() == 0) throw db::DbError("the upload ledger lost an entry", 0, false);
    claim.id = found.AsInt(0, 0);
    const std::string erp_keys = found.AsText(0, 1);
    // The tests run from cheap to costly: still_stored is called only for a recent entry that has
    // a result.
    if (found.AsInt(0, 3) != 0 && !erp_keys.empty() && still_stored(erp_keys)) {
      claim.replay = true;
      claim.erp_keys = erp_keys;
      if (!found.IsNull(0, 2)) claim.reply = found.AsText(0, 2);
      return claim;
    }
    // Renews the old row under its own id, dropping the former result before the record is stored
    // again.
    conn.Execute(
        "update orvane_upload_ledger set erp_keys = '', reply = null, stored_at = ? where id = ?",
        {stamp, db::Param::Int(claim.id)});
  }
  db::Table other = conn.Query(
      "select count(*) from orvane_upload_ledger where event = ? and app_key = ? and "
      "digest <> ? and stored_at >= ?",
      {event, key, digest, recent});
  claim.other_content = other.AsInt(0, 0) > 0;
  return claim;
}

// Takes no lock and ignores whether the entry was ever settled.
bool LedgerHolds(db::Connection& conn, const LedgerRecord& record) {
  return conn.Query(
                 "select 1 from orvane_upload_ledger where event = ? and app_key = ? and "
                 "digest = ? and occurrence = ?",
                 {db::Param::Text(std::string(record.event)), db::Param::Text(record.app_key),
                  db::Param::Text(record.digest), db::Param::Int(record.occurrence)})
             .RowCount() > 0;
}

void SettleRecord(db::Connection& conn, const LedgerClaim& claim, std::string_view erp_keys,
                  const std::optional<std::string>& reply) {
  // Without a reply the column becomes null, and a later replay then carries none.
  conn.Execute("update orvane_upload_ledger set erp_keys = ?, reply = ? where id = ?",
               {db::Param::Text(std::string(erp_keys)),
                reply ? db::Param::Text(*reply) : db::Param::Null(), db::Param::Int(claim.id)});
}

}  // namespace orvane::services
