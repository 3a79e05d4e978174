// RequestParam: one request or reply parameter with its stored value and wire forms.
//
// The value is kept as the protocol keeps it: a byte string in the server code page (base64
// of the UTF-8 text for encoded text values, raw bytes for stream values) plus a null flag.
// Large stream values may share the request body's buffer instead of copying it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rest/protocol/enums.hpp"

namespace orvane::rest {

// Bytes that are either owned or a slice of a shared buffer (the request body).
class StoredBytes {
 public:
  StoredBytes() = default;
  explicit StoredBytes(std::string own) : own_(std::move(own)) {}
  StoredBytes(std::shared_ptr<const std::string> buffer, std::string_view slice)
      : shared_(std::move(buffer)), slice_(slice) {}
  std::string_view View() const { return shared_ ? slice_ : std::string_view(own_); }
  size_t size() const { return View().size(); }
  bool empty() const { return View().empty(); }

 private:
  std::string own_;
  std::shared_ptr<const std::string> shared_;
  std::string_view slice_;
};

// A parameter's tie to the name index of the list that holds it (see RequestParams). Whatever
// may change a listed parameter's name or alias marks that index stale: the setters (unless the
// name stays the same ignoring case), an assignment over it, a move out of it. A copy belongs
// to no list.
class ListLink {
 public:
  ListLink() = default;
  ListLink(const ListLink&) {}
  ListLink(ListLink&& from) noexcept { from.Touch(); }
  ListLink& operator=(const ListLink&) {
    Touch();
    return *this;
  }
  ListLink& operator=(ListLink&& from) noexcept {
    Touch();
    from.Touch();
    return *this;
  }
  void Touch() const {
    if (index_stale_) *index_stale_ = true;
  }

 private:
  friend class RequestParams;
  bool* index_stale_ = nullptr;
};

class RequestParam {
 public:
  explicit RequestParam(TextEncoding encoding = TextEncoding::Utf8) : encoding_(encoding) {}

  // --- attributes ---
  const std::string& Name() const { return param_name_; }
  void SetName(std::string_view name);  // stores upper case
  void SetNameRaw(std::string name);
  const std::string& Alias() const { return alias_; }
  void SetAlias(std::string alias);
  const std::string& FileName() const { return file_name_; }
  void SetFileName(std::string v) { file_name_ = std::move(v); }
  const std::string& ContentType() const { return content_type_; }
  void SetContentType(std::string v) { content_type_ = std::move(v); }
  ParamDirection Direction() const { return direction_; }
  void SetDirection(ParamDirection d) { direction_ = d; }
  ValueKind Kind() const { return value_type_; }
  void SetKind(ValueKind v) { value_type_ = v; }
  ValueRole Role() const { return type_object_; }
  void SetRole(ValueRole t) { type_object_ = t; }
  DataMode Mode() const { return data_mode_; }
  void SetMode(DataMode m) { data_mode_ = m; }
  TextEncoding Encoding() const { return encoding_; }
  void SetEncoding(TextEncoding e) { encoding_ = e; }
  bool Encoded() const { return encoded_; }
  void SetEncoded(bool e) { encoded_ = e; }
  bool Binary() const { return binary_; }
  const std::optional<std::string>& DefaultValue() const { return default_value_; }
  void SetDefaultValue(std::optional<std::string> v) { default_value_ = std::move(v); }
  bool IsNull() const { return null_; }
  bool IsEmpty() const { return null_; }

  // --- stored value ---
  std::string_view Stored() const { return stored_.View(); }
  // Stores a UTF-8 text by the protocol's rules, with Encoded set to `encode`.
  void SetValue(std::string_view text, bool encode);
  // Removes the value whatever the kind (a record without value in the binary list).
  void ClearValue();

  // --- typed access ---
  std::string AsString() const;
  void SetString(std::string_view text);
  int32_t AsInteger() const;
  void SetInteger(int32_t v);
  int64_t AsLargeInt() const;
  void SetLargeInt(int64_t v);
  double AsFloat() const;
  void SetFloat(double v);
  double AsDateTime() const;
  void SetDateTime(double v);
  int64_t AsCurrency() const;  // ten-thousandths
  void SetCurrency(int64_t v);
  bool AsBoolean() const;
  void SetBoolean(bool v);

  // Stream values: the stored bytes as they are.
  void SaveToStream(std::string& out) const;
  void LoadFromStream(std::string_view bytes);
  void LoadFromStream(std::shared_ptr<const std::string> buffer, std::string_view slice);

  // --- parameter JSON ---
  std::string ToJSON() const;
  void AppendJSON(std::string& out) const;
  // Reads a parameter JSON; throws BadRequestError when the text is not one.
  void FromJSON(std::string_view text);

 private:
  std::string ReadyText() const;
  void StoreText(std::string_view utf8_text);
  void SetNumberText(std::string text, ValueKind type);
  bool IsBinaryValue() const;

  StoredBytes stored_;
  std::optional<std::string> default_value_;
  std::string param_name_;
  std::string alias_;
  std::string file_name_;
  std::string content_type_;
  DataMode data_mode_ = DataMode::Envelope;
  TextEncoding encoding_;
  ValueRole type_object_ = ValueRole::Param;
  ParamDirection direction_ = ParamDirection::InOut;
  ValueKind value_type_ = ValueKind::String;
  bool binary_ = false;
  bool null_ = true;
  bool encoded_ = true;
  ListLink link_;
  friend class RequestParams;  // sets link_
};

// The deepest nesting a parameter JSON may have, its own object counting as the first level:
// the app's values are datasets a few levels deep, and each level costs the parser memory.
inline constexpr int kParamJsonMostDepth = 64;

// The 38-character beginning of every written parameter JSON.
inline constexpr std::string_view kParamJsonMark = "{\"ObjectType\":\"toParam\", \"Direction\":\"";

}  // namespace orvane::rest
