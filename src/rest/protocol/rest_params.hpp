// TRestParams: the ordered, owning parameter list of one request, with the merge of an
// event's declarations and the binary parameter list.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rest/protocol/enums.hpp"
#include "rest/protocol/json_param.hpp"

namespace orvane::rest {

class TRestParams {
 public:
  TRestParams() = default;
  TRestParams(const TRestParams&) = delete;
  TRestParams(TRestParams&&) = default;
  TRestParams& operator=(TRestParams&&) = default;
  TRestParams& operator=(const TRestParams&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // First parameter whose name or alias equals `name` ignoring case; null for "" or none.
  TJSONParam* GetRecName(std::string_view name) const;
  // The same, failing with "Invalid RestParam" when there is none.
  TJSONParam& ItemsString(std::string_view name) const;
  TJSONParam* GetRec(int index) const;
  TJSONParam& Items(int index) const;

  void CreateParam(std::string_view name, std::string_view value);
  // Takes ownership; the parameter takes the list's encoding and data mode.
  int Add(std::unique_ptr<TJSONParam> param);
  TJSONParam& AddNew(std::string_view name);  // a new parameter with the list's settings
  void Delete(int index);
  void Delete(const TJSONParam* param);
  void Clear() { items_.clear(); }
  TJSONParam* GetRawBody() const { return GetRecName("undefined"); }

  TDataMode DataMode() const { return data_mode_; }
  void SetDataMode(TDataMode m) { data_mode_ = m; }
  TEncodeSelect Encoding() const { return encoding_; }
  void SetEncoding(TEncodeSelect e) { encoding_ = e; }
  std::vector<std::string>& RequestHeaders() { return request_headers_; }
  const std::vector<std::string>& RequestHeaders() const { return request_headers_; }

  // Adds every declared parameter the list lacks and renames the ones it has (see .cpp).
  void MergeDeclarations(const std::vector<TJSONParam>& declarations, TDataMode mode);

  // JSON form of every odOUT/odINOUT parameter joined by ", ", or "null" when there is none.
  std::string GetParamsReturn() const;

  // The binary parameter list. Saving appends to `out` (header, records, header rewritten).
  void SaveToStream(std::string& out, TDWParamExpType filter = TDWParamExpType::tdwpxt_All) const;
  // Reads records into the list; throws BadRequestError("Invalid Stream...") on a stream
  // that is truncated or, with validation, whose byte count differs from its header.
  void LoadFromStream(std::string_view in, bool validate_header = false,
                      TDWParamExpType filter = TDWParamExpType::tdwpxt_All);

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::unique_ptr<TJSONParam>> items_;
  std::vector<std::string> request_headers_;
  TDataMode data_mode_ = TDataMode::dmEnvelope;
  TEncodeSelect encoding_ = TEncodeSelect::esUtf8;
};

inline constexpr int32_t kRestParamsHeaderVersion = 6;

}  // namespace orvane::rest
