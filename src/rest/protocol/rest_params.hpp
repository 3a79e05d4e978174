// RequestParams: the ordered, owning parameter list of one request, with the merge of an
// event's declarations and the binary parameter list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rest/protocol/enums.hpp"
#include "rest/protocol/json_param.hpp"

namespace orvane::rest {

class RequestParams {
 public:
  RequestParams() = default;
  RequestParams(const RequestParams&) = delete;
  RequestParams(RequestParams&&) = default;
  RequestParams& operator=(RequestParams&&) = default;
  RequestParams& operator=(const RequestParams&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // First parameter whose name or alias equals `name` ignoring case; null for "" or none.
  RequestParam* Find(std::string_view name) const;
  // The same, failing with "Invalid RestParam" when there is none.
  RequestParam& Named(std::string_view name) const;
  RequestParam* TryAt(int index) const;
  RequestParam& At(int index) const;

  void CreateParam(std::string_view name, std::string_view value);
  // Takes ownership; the parameter takes the list's encoding and data mode. Throws
  // BadRequestError when the list already holds its most.
  int Add(std::unique_ptr<RequestParam> param);
  // The most parameters the list takes (a request's list is bounded).
  void SetMaxCount(size_t most) { max_count_ = most; }
  RequestParam& AddNew(std::string_view name);  // a new parameter with the list's settings
  void Delete(int index);
  void Delete(const RequestParam* param);
  void Clear();
  RequestParam* RawBody() const { return Find("undefined"); }

  DataMode Mode() const { return data_mode_; }
  void SetMode(DataMode m) { data_mode_ = m; }
  TextEncoding Encoding() const { return encoding_; }
  void SetEncoding(TextEncoding e) { encoding_ = e; }
  std::vector<std::string>& RequestHeaders() { return request_headers_; }
  const std::vector<std::string>& RequestHeaders() const { return request_headers_; }

  // Adds every declared parameter the list lacks and renames the ones it has (see .cpp).
  void MergeDeclarations(const std::vector<RequestParam>& declarations, DataMode mode);

  // JSON form of every output/in-out parameter joined by ", ", or "null" when there is none.
  std::string OutputJson() const;

  // The binary parameter list. Saving appends to `out` (header, records, header rewritten).
  void SaveToStream(std::string& out, ParamFilter filter = ParamFilter::All) const;
  // Reads records into the list; throws BadRequestError("Invalid Stream...") on a stream
  // that is truncated or, with validation, whose byte count differs from its header.
  void LoadFromStream(std::string_view in, bool validate_header = false,
                      ParamFilter filter = ParamFilter::All);

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  // A long list is searched through a hash of every name and alias (ignoring case) to the first
  // parameter in list order that has it, so that gathering n parameters, each looked up before
  // it is added, stays linear. Add keeps it up to date; a deletion, or a rename through a
  // parameter's link, marks it stale and the next search rebuilds it. It lives on the heap so
  // that the links stay valid when the list is moved.
  struct NoCaseHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  struct NameIndex {
    std::unordered_map<std::string, RequestParam*, NoCaseHash, NoCaseEqual> first;
    bool stale = false;
  };
  // Shorter lists are scanned: their search costs less than keeping an index.
  static constexpr size_t kScannedMost = 32;

  void IndexParam(RequestParam& p) const;
  void MarkIndexStale() {
    if (index_) index_->stale = true;
  }

  std::vector<std::unique_ptr<RequestParam>> items_;
  mutable std::unique_ptr<NameIndex> index_;  // built by the first search past kScannedMost
  size_t max_count_ = SIZE_MAX;
  std::vector<std::string> request_headers_;
  DataMode data_mode_ = DataMode::Envelope;
  TextEncoding encoding_ = TextEncoding::Utf8;
};

inline constexpr int32_t kRestParamsHeaderVersion = 6;

}  // namespace orvane::rest
