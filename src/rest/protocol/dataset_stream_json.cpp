// The JSON dataset stream: RapidJSON turns the text into tokens (iteratively, so nesting depth
// costs heap, not stack); the tree is then read from the tokens with the same walk as the binary
// form. Objects may be members, "class" objects or anonymous objects and arrays.
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "rest/protocol/codepage.hpp"
#include "rest/protocol/dataset_stream.hpp"
#include "rest/protocol/dataset_stream_tree.hpp"
#include "rest/protocol/dataset_stream_types.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest {
namespace stream {
namespace {

enum class Tok : uint8_t {
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kKey,
  kString,
  kNumber,
  kTrue,
  kFalse,
  kNull
};

// A key, string or number is the slice [at, at + length) of the parsed buffer; any other token
// is marked by where the parser stood on it. Either serves as its position in failure messages.
struct Token {
  uint32_t at = 0;
  uint32_t length = 0;
  Tok type;
};

// Names compared without regard to ASCII case; inline, as every member name goes through it.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const char x = static_cast<char>(a[i] | 0x20);
    if (x != (b[i] | 0x20) || x < 'a' || x > 'z') return false;
  }
  return true;
}

bool IsScalar(Tok t) {
  return t >= Tok::kString;
}
bool IsOpen(Tok t) {
  return t == Tok::kBeginObject || t == Tok::kBeginArray;
}

class Tokenizer : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Tokenizer> {
 public:
  Tokenizer(const char* base, rapidjson::InsituStringStream& in, std::vector<Token>& out)
      : base_(base), in_(in), out_(out) {}

  bool Null() { return Mark(Tok::kNull); }
  bool Bool(bool b) { return Mark(b ? Tok::kTrue : Tok::kFalse); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
    return Text(Tok::kNumber, s, n, copy);
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) {
    return Text(Tok::kString, s, n, copy);
  }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return Text(Tok::kKey, s, n, copy); }
  bool StartObject() { return Open(Tok::kBeginObject); }
  bool EndObject(rapidjson::SizeType) { return Close(Tok::kEndObject); }
  bool StartArray() { return Open(Tok::kBeginArray); }
  bool EndArray(rapidjson::SizeType) { return Close(Tok::kEndArray); }
  bool Default() { return false; }  // numbers always arrive raw

 private:
  // The tree nests about ten levels and takes no object it does not know, so it never reads as
  // far as a level past the bound: stopping there changes no result, and keeps a hostile depth
  // from costing tokens and parser stack.
  static constexpr int kMostDepth = 64;

  bool Open(Tok t) {
    if (depth_ == kMostDepth) return false;
    ++depth_;
    return Mark(t);
  }
  bool Close(Tok t) {
    --depth_;
    return Mark(t);
  }
  bool Mark(Tok t) {
    out_.push_back({static_cast<uint32_t>(in_.Tell()), 0, t});
    return true;
  }
  bool Text(Tok t, const char* s, rapidjson::SizeType n, bool copy) {
    if (copy) return false;  // in-place parsing never copies; stop rather than dangle
    out_.push_back({static_cast<uint32_t>(s - base_), n, t});
    return true;
  }

  const char* base_;
  rapidjson::InsituStringStream& in_;
  std::vector<Token>& out_;
  int depth_ = 0;
};

// Parses an integer number, also one written with a fraction or exponent (truncated).
bool JsonInt(std::string_view t, int64_t& out) {
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return true;
  double d = 0;
  r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (r.ec != std::errc() || !std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return false;
  out = static_cast<int64_t>(d);
  return true;
}

// An unsigned integer past int64, which is kept as its digits.
bool BeyondInt64(std::string_view t) {
  uint64_t u;
  auto r = std::from_chars(t.data(), t.data() + t.size(), u);
  return r.ec == std::errc() && r.ptr == t.data() + t.size() &&
         u > static_cast<uint64_t>(INT64_MAX);
}

// The exact plain-digit form of a JSON number; false when its exponent goes beyond what a
// packed decimal holds (64 digits).
bool PlainDecimal(std::string_view t, std::string& out) {
  size_t e = t.find_first_of("eE");
  std::string_view mantissa = t.substr(0, e);
  int exp = 0;
  if (e != std::string_view::npos) {
    std::string_view x = t.substr(e + 1);
    if (!x.empty() && x.front() == '+') x.remove_prefix(1);
    auto r = std::from_chars(x.data(), x.data() + x.size(), exp);
    if (r.ec != std::errc() || exp < -64 || exp > 64) return false;
  }
  bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  size_t point = mantissa.find('.');
  std::string digits(mantissa.substr(0, point));
  if (point != std::string_view::npos) digits += mantissa.substr(point + 1);
  long dot = static_cast<long>(point == std::string_view::npos ? mantissa.size() : point) + exp;
  if (dot <= 0) {
    digits.insert(0, static_cast<size_t>(1 - dot), '0');
    dot = 1;
  } else if (static_cast<size_t>(dot) > digits.size()) {
    digits.append(static_cast<size_t>(dot) - digits.size(), '0');
  }
  std::string_view whole = std::string_view(digits).substr(0, static_cast<size_t>(dot));
  std::string_view frac = std::string_view(digits).substr(static_cast<size_t>(dot));
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  out.clear();
  if (negative && digits.find_first_not_of("0") != std::string::npos) out += '-';
  out += whole;
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
  return true;
}

int Digits(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t k = at; k < at + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return -1;
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

// "yyyymmdd" (date_only), or also "yyyymmddThhnnss" as epoch milliseconds.
bool JsonDateTime(std::string_view s, bool date_only, int64_t& out) {
  if (s.size() != 8 && (date_only || s.size() != 15 || (s[8] != 'T' && s[8] != 't'))) return false;
  int y = Digits(s, 0, 4), m = Digits(s, 4, 2), d = Digits(s, 6, 2);
  if (!ValidDate(y, m, d)) return false;
  int64_t ms = 0;
  if (s.size() == 15) {
    int hh = Digits(s, 9, 2), nn = Digits(s, 11, 2), ss = Digits(s, 13, 2);
    if (hh < 0 || hh > 23 || nn < 0 || nn > 59 || ss < 0 || ss > 59) return false;
    ms = (hh * 3600 + nn * 60 + ss) * 1000LL;
  }
  out = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * kDayMs + ms;
  return true;
}

bool JsonTime(std::string_view s, int64_t& out) {
  if (s.size() != 6) return false;
  int hh = Digits(s, 0, 2), nn = Digits(s, 2, 2), ss = Digits(s, 4, 2);
  if (hh < 0 || hh > 23 || nn < 0 || nn > 59 || ss < 0 || ss > 59) return false;
  out = -kDelphiEpochDays * kDayMs + (hh * 3600 + nn * 60 + ss) * 1000LL;
  return true;
}

bool Hex(std::string_view s, std::string& out) {
  if (s.size() % 2 != 0) return false;
  out.resize(s.size() / 2);
  for (size_t k = 0; k < out.size(); ++k) {
    int hi = HexValue(s[2 * k]), lo = HexValue(s[2 * k + 1]);
    if (hi < 0 || lo < 0) return false;
    out[k] = static_cast<char>(hi << 4 | lo);
  }
  return true;
}

// Well-formed UTF-8 without surrogates, which can be kept as it stands.
bool PlainUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t n = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// The writer emits UTF-16 units one at a time, so a character outside the basic plane arrives
// as two three-byte surrogate sequences; they are joined here. Invalid bytes become U+FFFD.
void AppendJsonText(std::string& out, std::string_view s) {
  auto cont = [&](size_t k) {
    return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
  };
  auto three = [&](size_t k) -> uint32_t {  // a three-byte sequence at k, or 0
    auto b = [&](size_t j) { return static_cast<uint32_t>(static_cast<unsigned char>(s[j])); };
    if (k >= s.size() || (b(k) & 0xF0) != 0xE0 || !cont(k + 1) || !cont(k + 2)) return 0;
    uint32_t cp = (b(k) & 0x0F) << 12 | (b(k + 1) & 0x3F) << 6 | (b(k + 2) & 0x3F);
    return cp >= 0x800 ? cp : 0;
  };
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = three(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = three(i + 3);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        i += 6;
        continue;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
      i += 3;
      continue;
    }
    AppendUtf8(out, DecodeUtf8(s, i));
  }
}

class JsonSource {
 public:
  explicit JsonSource(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
      bytes.remove_prefix(3);
      bom_ = 3;
    }
    if (bytes.size() >= std::numeric_limits<uint32_t>::max()) FailJson(bom_);
    buf_.reserve(bytes.size() + 1);
    buf_.assign(bytes);
    rapidjson::InsituStringStream in(buf_.data());
    Tokenizer tokenizer(buf_.data(), in, toks_);
    rapidjson::Reader reader;
    constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                                rapidjson::kParseNumbersAsStringsFlag;
    rapidjson::ParseResult r = reader.Parse<kFlags>(in, tokenizer);
    // The tokens before a syntax error stay usable: the reader fails only when it needs more,
    // so what follows the manager object is never looked at.
    stop_pos_ = bom_ + (r.IsError() ? r.Offset() : bytes.size());
    first_blank_ = bom_ + std::min(bytes.size(), bytes.find_first_not_of(" \t\r\n"));
  }

  unsigned Version() const { return version_; }
  [[noreturn]] void Invalid() const { FailJson(Pos(i_)); }

  // The outer object, and the FDBS wrapper with its version when there is one.
  void ReadHeader() {
    if (toks_.empty() || toks_[0].type != Tok::kBeginObject) {
      if (toks_.empty()) FailJson(stop_pos_);
      FailJson(first_blank_);
    }
    i_ = 1;
    if (At(i_).type == Tok::kKey && SameName(Text(At(i_)), "FDBS") &&
        At(i_ + 1).type == Tok::kBeginObject) {
      i_ += 2;
      PropValue v;
      if (Property({Nm::Version, PropKind::kInteger}, v)) {
        // This form does not exist before version 11.
        if (v.i < 11) FailJson(Pos(i_ - 1));
        version_ = v.i > 65535 ? 65535 : static_cast<unsigned>(v.i);
      }
    }
  }

  bool TryBeginObject(Nm name) {
    SkipScalars();
    Candidate c = Look();
    if (!c.found || (c.named && c.name != name)) return false;
    i_ += c.consume;
    return true;
  }

  void BeginObject(Nm name) {
    SkipScalars();
    Candidate c = Look();
    if (!c.found) FailObject(Nm::kUnknown);
    if (c.named && c.name != name) FailObject(name);
    i_ += c.consume;
  }

  Nm TryBeginObjectOf(std::initializer_list<Nm> names) {
    SkipScalars();
    Candidate c = Look();
    if (!c.found) return Nm::kUnknown;
    for (Nm n : names)
      if (!c.named || c.name == n) {
        i_ += c.consume;
        return n;
      }
    return Nm::kUnknown;
  }

  bool TryBeginAnyObject() {
    SkipScalars();
    Candidate c = Look();
    if (c.found) i_ += c.consume;
    return c.found;
  }

  // Properties that nothing asked for are passed over; an object that nothing asked for is an
  // unexpected one, as in the binary form.
  void EndObject(Nm name) {
    SkipScalars();
    const Tok t = At(i_).type;
    if (t != Tok::kEndObject && t != Tok::kEndArray) FailObject(name);
    ++i_;
  }

  bool Property(const PropSpec& p, PropValue& v) {
    const Token& k = At(i_);
    if (k.type != Tok::kKey || !SameName(Text(k), NameText(p.name))) return false;
    const Token& t = At(i_ + 1);
    if (IsOpen(t.type)) return false;
    i_ += 2;
    if (t.type == Tok::kNull) return false;  // the default
    bool ok = true;
    switch (p.kind) {
      case PropKind::kBoolean:
        ok = t.type == Tok::kTrue || t.type == Tok::kFalse;
        v.b = t.type == Tok::kTrue;
        break;
      case PropKind::kInteger:
      case PropKind::kLongWord:
      case PropKind::kInt64:
        ok = t.type == Tok::kNumber && JsonInt(Text(t), v.i);
        break;
      case PropKind::kFloat:
        ok = t.type == Tok::kNumber && Double(Text(t), v.d);
        break;
      case PropKind::kDate:
      case PropKind::kString:
      case PropKind::kAnsiString:
        ok = t.type == Tok::kString;
        v.s.clear();
        if (ok) AppendJsonText(v.s, Text(t));
        break;
      case PropKind::kEnum:
        ok = t.type == Tok::kString;
        if (ok) v.e = LookupEnumValue(p.name, Text(t));
        break;
    }
    if (!ok) FailJson(Pos(i_ - 1));
    return true;
  }

  void PrepareRows(const TableShape& shape) {
    columns_.clear();
    for (size_t c = 0; c < shape.size(); ++c)
      columns_.emplace(ToLower(shape[c].name), static_cast<uint32_t>(c));
    order_.clear();
    rank_.assign(shape.size(), 0);
    for (unsigned pass = 1; pass <= 3; ++pass)
      for (size_t c = 0; c < shape.size(); ++c)
        if (shape[c].pass == pass) {
          order_.push_back(static_cast<uint32_t>(c));
          rank_[c] = order_.size();
        }
  }

  // Values are members named after their columns; one is taken when its column comes after the
  // last one taken in the order of the passes. A null or missing member is a null value.
  void ReadVersion(const TableShape& shape, RowBuffer* row) {
    size_t next = 0;  // in the order of the passes
    for (;;) {
      const Token& k = At(i_);
      if (k.type != Tok::kKey) break;
      std::string_view name = Text(k);
      size_t column;
      if (next < order_.size() && SameName(name, shape[order_[next]].name)) {
        column = order_[next];  // the usual case: the next column has a value
      } else {
        lower_.resize(name.size());
        for (size_t j = 0; j < name.size(); ++j) lower_[j] = ToLowerAscii(name[j]);
        auto it = columns_.find(lower_);
        if (it == columns_.end() || rank_[it->second] <= next) break;
        column = it->second;
      }
      const Token& v = At(i_ + 1);
      if (IsOpen(v.type)) FailJson(Pos(i_ + 1));
      next = rank_[column];
      i_ += 2;
      if (v.type == Tok::kNull || !row) continue;
      if (!ReadValue(StoredTypeOf(shape[column].type), v, row->Take(column))) FailJson(Pos(i_ - 1));
    }
  }

 private:
  struct Candidate {
    bool found = false;
    bool named = false;
    Nm name = Nm::kUnknown;
    size_t consume = 0;
  };

  const Token& At(size_t k) const {
    if (k >= toks_.size()) FailJson(stop_pos_);
    return toks_[k];
  }
  std::string_view Text(const Token& t) const {
    return std::string_view(buf_).substr(t.at, t.length);
  }
  size_t Pos(size_t k) const { return k < toks_.size() ? bom_ + toks_[k].at : stop_pos_; }

  bool ClassAt(size_t k) const {
    return At(k).type == Tok::kKey && SameName(Text(At(k)), "class") &&
           At(k + 1).type == Tok::kString;
  }

  // What begins at the cursor: a member object or array (named by the member; a "class"
  // member first inside is passed over), a "class" object, or an anonymous one.
  Candidate Look() const {
    Candidate c;
    const Token& t = At(i_);
    if (t.type == Tok::kKey) {
      const Token& v = At(i_ + 1);
      if (!IsOpen(v.type)) return c;
      c.found = c.named = true;
      c.name = LookupName(Text(t));
      c.consume = 2;
      if (v.type == Tok::kBeginObject && ClassAt(i_ + 2)) c.consume = 4;
    } else if (t.type == Tok::kBeginObject) {
      c.found = true;
      c.consume = 1;
      if (ClassAt(i_ + 1)) {
        c.named = true;
        c.name = LookupName(Text(At(i_ + 2)));
        c.consume = 3;
      }
    } else if (t.type == Tok::kBeginArray) {
      c.found = true;
      c.consume = 1;
    }
    return c;
  }

  // Where an object is expected, properties nobody asked for cannot be it.
  void SkipScalars() {
    for (;;) {
      const Token& t = At(i_);
      if (t.type == Tok::kKey && IsScalar(At(i_ + 1).type))
        i_ += 2;
      else if (IsScalar(t.type))
        ++i_;
      else
        return;
    }
  }

  static bool Double(std::string_view t, double& out) {
    auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    if (r.ec != std::errc::result_out_of_range) return r.ec == std::errc();
    // Beyond the range of a double: too small gives 0, too large infinity.
    size_t e = t.find_first_of("eE");
    bool tiny = e == std::string_view::npos ? t.find_first_of("123456789") > t.find('.')
                                            : e + 1 < t.size() && t[e + 1] == '-';
    out = tiny ? 0.0 : t.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    return true;
  }

  bool ReadValue(const StoredType& type, const Token& t, RowBuffer::Slot& slot) {
    using db::CellKind;
    std::string_view text = Text(t);
    const bool number = t.type == Tok::kNumber;
    const bool string = t.type == Tok::kString;
    switch (type.value) {
      case ValueClass::kBoolean:
        if (t.type != Tok::kTrue && t.type != Tok::kFalse) return false;
        SetBool(slot, t.type == Tok::kTrue);
        return true;
      case ValueClass::kSigned:
      case ValueClass::kUnsigned: {
        if (!number) return false;
        // Only an eight-byte unsigned type may hold a value past int64; narrower ones fail.
        if (type.value == ValueClass::kUnsigned && type.width == 8 && BeyondInt64(text)) {
          OwnSlice(slot, CellKind::kDecimal).assign(text);
          return true;
        }
        int64_t v;
        if (!JsonInt(text, v)) return false;
        SetInt(slot, v);
        return true;
      }
      case ValueClass::kFloat: {
        double d;
        if (!number || !Double(text, d)) return false;
        SetFloat(slot, d);
        return true;
      }
      case ValueClass::kCurrency:
      case ValueClass::kBcd:
        if (!number) return false;
        if (text.find_first_of("eE") == std::string_view::npos) {
          SetSlice(slot, CellKind::kDecimal, text);
          return true;
        }
        return PlainDecimal(text, OwnSlice(slot, CellKind::kDecimal));
      case ValueClass::kDateTime:
      case ValueClass::kTimeStamp:
      case ValueClass::kDate: {
        int64_t ms;
        if (!string || !JsonDateTime(text, type.value == ValueClass::kDate, ms)) return false;
        SetDateTime(slot, ms);
        return true;
      }
      case ValueClass::kTime: {
        int64_t ms;
        if (!string || !JsonTime(text, ms)) return false;
        SetDateTime(slot, ms);
        return true;
      }
      case ValueClass::kBytes:
        return string && Hex(text, OwnSlice(slot, CellKind::kBytes));
      case ValueClass::kObject:
        slot.kind = CellKind::kNull;
        return true;
      case ValueClass::kAnsiText:
      case ValueClass::kWideText:
      case ValueClass::kGuid:
      case ValueClass::kInterval:
      case ValueClass::kNone:  // never reached: a column of it takes no values
        if (!string) return false;
        if (PlainUtf8(text))
          SetSlice(slot, CellKind::kText, text);
        else
          AppendJsonText(OwnSlice(slot, CellKind::kText), text);
        return true;
    }
    return false;
  }

  std::string buf_;
  std::vector<Token> toks_;
  size_t i_ = 0;
  size_t bom_ = 0;
  size_t stop_pos_ = 0;
  size_t first_blank_ = 0;
  unsigned version_ = 15;
  std::unordered_map<std::string, uint32_t> columns_;
  std::vector<uint32_t> order_;  // columns in the order of the passes
  std::vector<size_t> rank_;     // a column's place in that order, from 1; 0: never stored
  std::string lower_;
};

}  // namespace
}  // namespace stream

void LoadJsonDatasetStream(std::string_view bytes, db::Table& out) {
  try {
    stream::JsonSource source(bytes);
    source.ReadHeader();
    stream::TableBuilder builder(bytes.size());
    stream::TreeReader<stream::JsonSource>(source, builder).ReadManager();
    out = builder.TakeTable();
  } catch (...) {
    out.Clear();
    throw;
  }
}

}  // namespace orvane::rest
