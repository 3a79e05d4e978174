// RequestParams: lookup, merge with declarations, PARAMS text and the binary parameter list.
#include "rest/protocol/rest_params.hpp"

#include <array>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "rest/errors.hpp"
#include "rest/protocol/codepage.hpp"
#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest {

using enum ValueKind;

// NoCaseEqual folds the same ASCII letters, so names it finds equal also hash equal; the map
// breaks if either changes alone. Names up to 64 bytes are folded on the stack, which spares an
// allocation for each search.
size_t RequestParams::NoCaseHash::operator()(std::string_view s) const {
  char upper[64];
  if (s.size() > sizeof upper) return std::hash<std::string>{}(ToUpper(s));
  for (size_t i = 0; i < s.size(); ++i) upper[i] = ToUpperAscii(s[i]);
  return std::hash<std::string_view>{}(std::string_view(upper, s.size()));
}

bool RequestParams::NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
  return EqualsNoCase(a, b);
}

// Entries already there belong to a parameter earlier in the list, which wins.
void RequestParams::IndexParam(RequestParam& p) const {
  p.link_.index_stale_ = &index_->stale;
  // An empty name or alias gets no entry. The map keeps copies of the strings, so a renamed
  // parameter would stay under its old key until the index is rebuilt.
  for (const std::string* key : {&p.Name(), &p.Alias()})
    if (!key->empty() && !index_->first.contains(*key)) index_->first.emplace(*key, &p);
}

// The scan and the index give the same answer, the earliest parameter whose name or alias fits.
// The list keeps ownership; the pointer survives later additions, which move only the unique_ptr,
// but not the parameter's deletion. The search may rebuild the mutable index_, so it writes even
// though it is const.
RequestParam* RequestParams::Find(std::string_view name) const {
  // A parameter without an alias has an empty one, which an empty search would otherwise match.
  if (name.empty()) return nullptr;
  if (items_.size() <= kScannedMost) {
    for (const auto& p : items_)
      if (EqualsNoCase(p->Name(), name) || EqualsNoCase(p->Alias(), name)) return p.get();
    return nullptr;
  }
  if (!index_ || index_->stale) {
    // A stale index is emptied and refilled, not replaced: parameters hold the address of its
    // stale flag, which has to stay valid.
    if (!index_) index_ = std::make_unique<NameIndex>();
    index_->first.clear();
    index_->stale = false;
    for (const auto& p : items_) IndexParam(*p);
  }
  auto hit = index_->first.find(name);
  return hit == index_->first.end() ? nullptr : hit->second;
}

RequestParam& RequestParams::Named(std::string_view name) const {
  if (RequestParam* p = Find(name)) return *p;
  throw RestError("Invalid RestParam");
}

RequestParam* RequestParams::TryAt(int index) const {
  // The bounds are tested on the signed index, so a negative one is refused before the cast makes
  // it huge.
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

RequestParam& RequestParams::At(int index) const {
  if (RequestParam* p = TryAt(index)) return *p;
  throw RestError("Invalid RestParam");
}

// An empty value never overwrites: for a known name the call then changes nothing, and for a new
// one it adds the parameter without setting a value. A repeated name writes to the parameter Find
// gives, so no second one is added.
void RequestParams::CreateParam(std::string_view name, std::string_view value) {
  if (RequestParam* p = Find(name)) {
    if (!value.empty()) p->SetString(value);
    return;
  }
  RequestParam& p = AddNew(name);
  if (!value.empty()) p.SetString(value);
}

int RequestParams::Add(std::unique_ptr<RequestParam> param) {
  // Tested before anything changes, so a refused parameter leaves the list as it was and is
  // destroyed with its unique_ptr.
  if (items_.size() >= max_count_)
    throw BadRequestError("Too many parameters: a request may carry " + std::to_string(max_count_) +
                          " at most.");
  param->SetEncoding(encoding_);
  param->SetMode(data_mode_);
  items_.push_back(std::move(param));
  // A stale index is left alone, since the next indexed search refills it from the whole list.
  if (index_ && !index_->stale) IndexParam(*items_.back());
  return Count() - 1;
}

RequestParam& RequestParams::AddNew(std::string_view name) {
  auto p = std::make_unique<RequestParam>(encoding_);
  // The name is set before Add, which may index the parameter at once under the name it then has.
  p->SetName(name);
  RequestParam& ref = *p;
  Add(std::move(p));
  return ref;
}

void RequestParams::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  // The index may still hold a pointer to the destroyed parameter, so it must not be used again
  // before a rebuild.
  MarkIndexStale();
}

// Compares addresses, not names, so of two parameters with equal names just the given one goes. A
// pointer that is not in the list does nothing; after a hit the caller's pointer dangles.
void RequestParams::Delete(const RequestParam* param) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->get() == param) {
      items_.erase(it);
      MarkIndexStale();
      return;
    }
}

void RequestParams::Clear() {
  items_.clear();
  // The index goes with the parameters it points to. Headers, data mode, encoding and the maximum
  // count stay.
  index_.reset();
}

void RequestParams::MergeDeclarations(const std::vector<RequestParam>& declarations, DataMode mode) {
  // Reaches the parameters added from here on, through Add; those already in the list keep their
  // mode.
  data_mode_ = mode;
  for (const RequestParam& decl : declarations) {
    // The declared name is tried before the alias, so a parameter that fits the name wins over an
    // earlier one that fits only the alias.
    RequestParam* found = Find(decl.Name());
    if (!found) found = Find(decl.Alias());
    if (found) {
      // A match by name takes the declaration's alias and its spelling of the name, so "ID"
      // becomes "Id" if declared so. Any other match keeps its name, and an alias it already has.
      if (EqualsNoCase(found->Name(), decl.Name())) {
        found->SetAlias(decl.Alias());
        found->SetName(decl.Name());
      } else if (found->Alias().empty()) {
        found->SetAlias(decl.Alias());
      }
      continue;
    }
    auto p = std::make_unique<RequestParam>(decl);
    RequestParam& ref = *p;
    Add(std::move(p));
    // Runs after Add, so the default is stored once the list's encoding and mode are in place. It
    // is used only where the copied declaration's own text is blank.
    if (decl.DefaultValue() && IsBlank(ref.AsString())) ref.SetValue(*decl.DefaultValue(), ref.Encoded());
  }
}

std::string RequestParams::OutputJson() const {
  std::string out;
  bool any = false;
  for (const auto& p : items_) {
    if (p->Direction() == ParamDirection::In) continue;
    // The separator goes before each piece but the first, because it is not known whether a later
    // parameter will be skipped.
    if (any) out += ", ";
    p->AppendJSON(out);
    any = true;
  }
  return any ? out : "null";
}

// ---------------------------------------------------------------------------------------------
// Binary parameter list

namespace {

// True means the parameter is left out. In and Out both let InOut through, while InOut keeps
// nothing else.
bool FilterDrops(ParamFilter filter, ParamDirection d) {
  switch (filter) {
    case ParamFilter::All: return false;
    case ParamFilter::In: return d == ParamDirection::Out;
    case ParamFilter::Out: return d == ParamDirection::In;
    case ParamFilter::InOut: return d != ParamDirection::InOut;
  }
  return false;
}

// The group decides how the value bytes are laid out. SaveToStream, ReadRecord and SetRecordValue
// all switch on it, so moving a kind to another group changes the format for writer and reader
// together.
enum class ValueGroup { kText, kWhole, kBoolean, kByte, kDecimal, kBytes, kNone };

ValueGroup GroupOf(ValueKind v) {
  switch (v) {
    case ValueKind::String: case ValueKind::FixedChar: case ValueKind::WideString: case ValueKind::Object:
      return ValueGroup::kText;
    case ValueKind::Smallint: case ValueKind::Integer: case ValueKind::Word: case ValueKind::AutoInc: case ValueKind::Largeint: case ValueKind::LongWord:
    case ValueKind::Shortint: case ValueKind::Single:
      return ValueGroup::kWhole;
    case ValueKind::Boolean: return ValueGroup::kBoolean;
    case ValueKind::Byte: return ValueGroup::kByte;
    case ValueKind::Float: case ValueKind::Currency: case ValueKind::BCD: case ValueKind::Date: case ValueKind::Time: case ValueKind::DateTime:
    case ValueKind::TimeStamp: case ValueKind::FMTBcd: case ValueKind::Extended: case ValueKind::TimeStampOffset:
      return ValueGroup::kDecimal;
    case ValueKind::Bytes: case ValueKind::Blob: case ValueKind::Stream:
      return ValueGroup::kBytes;
    default:
      // These kinds have no value bytes: the record ends after the kind, and reading it back gives
      // null.
      return ValueGroup::kNone;
  }
}

template <typename T>
void Put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));  // little-endian hosts only, as the format is
  out.append(b, sizeof(T));
}

// A cursor over the input in which each read checks the remaining length first, so a truncated
// stream ends in BadRequestError. The views from Bytes point into the input and must not outlive
// it.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <typename T>
  T Get() {
    Need(sizeof(T));
    T v;
    // Copied rather than cast, because names of any length put the numbers at unaligned positions.
    std::memcpy(&v, in_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  std::string_view Bytes(int64_t n) {
    if (n < 0) Fail();
    Need(static_cast<uint64_t>(n));
    auto r = in_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return r;
  }
  [[noreturn]] static void Fail() { throw BadRequestError("Invalid Stream..."); }

 private:
  void Need(uint64_t n) {
    // pos_ never passes the size, so the subtraction cannot wrap, while pos_ + n could for a huge
    // n. With 30 bytes and pos_ at 28, a request for 4 fails because only 2 are left.
    if (n > in_.size() - pos_) Fail();
  }
  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace

void RequestParams::SaveToStream(std::string& out, ParamFilter filter) const {
  size_t header_at = out.size();
  // Room for the header, 4 + 4 + 4 + 8 bytes; the count and the data size are known only after the
  // records are written.
  out.append(20, '\0');
  int32_t count = 0;
  for (const auto& p : items_) {
    if (FilterDrops(filter, p->Direction())) continue;
    ++count;
    // Converted before it is measured, as the length counts code page bytes: "ação" is 6 bytes in
    // UTF-8 but 4 here.
    std::string name = Utf8ToCp1252(p->Name());
    Put<int64_t>(out, static_cast<int64_t>(name.size()));
    out += name;
    Put<int32_t>(out, static_cast<int32_t>(p->Direction()));
    out += p->Encoded() ? '\1' : '\0';
    // A filler byte; ReadRecord reads it and ignores it.
    out += '\0';
    Put<int32_t>(out, static_cast<int32_t>(p->Mode()));
    Put<int32_t>(out, static_cast<int32_t>(p->Role()));
    Put<int32_t>(out, static_cast<int32_t>(p->Kind()));
    switch (GroupOf(p->Kind())) {
      case ValueGroup::kText: {
        // Null and empty text are both written with length 0, and both come back as null.
        std::string text = p->IsNull() ? std::string() : Utf8ToCp1252(p->AsString());
        Put<int64_t>(out, static_cast<int64_t>(text.size()));
        out += text;
        break;
      }
      case ValueGroup::kWhole:
        if (p->IsNull()) {
          // The marker is a text of length 1. Null is a zero byte with no number after it, 5 bytes
          // in all; a value is 'N' and an int64, 13 bytes in all, even for the small kinds.
          Put<int32_t>(out, 1);
          out += '\0';
        } else {
          Put<int32_t>(out, 1);
          out += 'N';
          Put<int64_t>(out, p->Kind() == ValueKind::Largeint ? p->AsLargeInt() : p->AsInteger());
        }
        break;
      case ValueGroup::kBoolean:
        // There is no null form here: a null is written as false and read back as a false that is
        // not null.
        out += (!p->IsNull() && p->AsBoolean()) ? '\1' : '\0';
        out += '\0';
        break;
      case ValueGroup::kByte:
        out += (!p->IsNull() && p->AsBoolean()) ? '\1' : '\0';
        break;
      case ValueGroup::kDecimal: {
        std::string text;
        if (p->IsNull())
          text.assign(1, '\0');
        else if (IsDateKind(p->Kind()))
          text = FormatDDecimal(p->AsDateTime());
        else
          text = FormatDDecimal(p->AsFloat());
        Put<int32_t>(out, static_cast<int32_t>(text.size()));
        out += text;
        break;
      }
      case ValueGroup::kBytes: {
        // Raw bytes, with no code page conversion, unlike the text group.
        std::string_view bytes = p->IsNull() ? std::string_view() : p->Stored();
        Put<int64_t>(out, static_cast<int64_t>(bytes.size()));
        out += bytes;
        break;
      }
      case ValueGroup::kNone:
        break;
    }
  }
  std::string header;
  Put<int32_t>(header, kRestParamsHeaderVersion);
  Put<int32_t>(header, 0);
  Put<int32_t>(header, count);
  // Counts the records only, without the header or whatever `out` held before the call.
  Put<int64_t>(header, static_cast<int64_t>(out.size() - header_at - 20));
  // Twenty bytes replace twenty, so the records behind them do not move.
  out.replace(header_at, 20, header);
}

namespace {

// One record of a binary parameter list, read whole before the list is touched.
struct Record {
  std::string name;
  ParamDirection direction;
  bool encoded;
  DataMode mode;
  // Holds the role, in spite of its name; the value kind is in `type`.
  ValueRole kind;
  ValueKind type;
  // Stays true unless ReadRecord finds a value, so each null form needs no code of its own.
  bool null = true;
  std::string text;  // UTF-8 text, D-decimal text or raw bytes by group
  int64_t whole = 0;
  bool flag = false;
};

// Fixed-point types: their value is kept as currency (ten-thousandths).
bool IsCurrencyKind(ValueKind t) {
  return t == ValueKind::Currency || t == ValueKind::BCD || t == ValueKind::FMTBcd || t == ValueKind::Extended;
}

// Reads the fields in the exact order and widths SaveToStream writes them. One byte too many or
// too few would shift everything after it, the following records included.
Record ReadRecord(Reader& r) {
  Record rec;
  rec.name = Cp1252ToUtf8(r.Bytes(r.Get<int64_t>()));
  rec.direction = static_cast<ParamDirection>(r.Get<int32_t>());
  // A direction or value kind out of range fails the stream, whereas an unknown mode becomes
  // Envelope and an unknown role becomes Object.
  if (static_cast<int>(rec.direction) < 0 || static_cast<int>(rec.direction) > 2) Reader::Fail();
  rec.encoded = r.Get<uint8_t>() != 0;
  r.Get<uint8_t>();
  rec.mode = r.Get<int32_t>() == 1 ? DataMode::Raw : DataMode::Envelope;
  int32_t kind = r.Get<int32_t>();
  rec.kind = (kind >= 0 && kind <= 4) ? static_cast<ValueRole>(kind) : ValueRole::Object;
  int32_t type = r.Get<int32_t>();
  // Checked before the cast, since the kind decides how many bytes the value takes.
  if (type < 0 || type >= kValueKindCount) Reader::Fail();
  rec.type = static_cast<ValueKind>(type);
  switch (GroupOf(rec.type)) {
    case ValueGroup::kText: {
      int64_t n = r.Get<int64_t>();
      if (n > 0) {
        rec.text = Cp1252ToUtf8(r.Bytes(n));
        rec.null = false;
      }
      break;
    }
    case ValueGroup::kWhole: {
      std::string_view marker = r.Bytes(r.Get<int32_t>());
      if (marker == "N") {
        int64_t v = r.Get<int64_t>();
        // Kinds other than Largeint keep the low 32 bits of the stored int64, so 5 stays 5 and
        // 4294967297 becomes 1.
        rec.whole = rec.type == ValueKind::Largeint ? v : static_cast<int32_t>(v);
        rec.null = false;
      }
      break;
    }
    case ValueGroup::kBoolean:
      rec.flag = r.Get<uint8_t>() != 0;
      r.Get<uint8_t>();
      rec.null = false;
      break;
    case ValueGroup::kByte:
      rec.flag = r.Get<uint8_t>() != 0;
      rec.null = false;
      break;
    case ValueGroup::kDecimal: {
      std::string_view text = r.Bytes(r.Get<int32_t>());
      // Three texts mean null: the empty one, a lone "D" and the single zero byte SaveToStream
      // writes. That last view needs its explicit length, or it would end at the zero and be
      // empty.
      if (!text.empty() && text != "D" && text != std::string_view("\0", 1)) {
        rec.text = std::string(text);
        rec.null = false;
      }
      break;
    }
    case ValueGroup::kBytes: {
      int64_t n = r.Get<int64_t>();
      if (n > 0) {
        rec.text = std::string(r.Bytes(n));
        rec.null = false;
      }
      break;
    }
    case ValueGroup::kNone:
      break;
  }
  return rec;
}

// The numbers of the decimal records, converted before the list is touched: a bad one fails the
// whole stream, not half of it.
std::vector<double> RecordNumbers(const std::vector<Record>& records) {
  // Runs parallel to the records; those that are null or not decimal keep 0, which is not used.
  std::vector<double> numbers(records.size(), 0);
  try {
    for (size_t i = 0; i < records.size(); ++i) {
      if (GroupOf(records[i].type) != ValueGroup::kDecimal || records[i].null) continue;
      numbers[i] = ParseDDecimal(records[i].text);
      // The result is dropped: the call is made here so that a ConversionError comes before the
      // list changes. SetRecordValue converts again.
      if (IsCurrencyKind(records[i].type)) DoubleToCurrency(numbers[i]);
    }
  } catch (const ConversionError&) {
    Reader::Fail();
  }
  return numbers;
}

// A record's value on its parameter; `number` is the converted decimal.
void SetRecordValue(RequestParam& p, const Record& rec, double number) {
  switch (GroupOf(rec.type)) {
    case ValueGroup::kText:
      p.SetValue(rec.text, rec.encoded);
      break;
    case ValueGroup::kWhole:
      if (rec.type == ValueKind::Largeint)
        p.SetLargeInt(rec.whole);
      else
        p.SetInteger(static_cast<int32_t>(rec.whole));
      // Set after the value, so that a Smallint stored through SetInteger still ends as Smallint.
      p.SetKind(rec.type);
      break;
    case ValueGroup::kBoolean:
    case ValueGroup::kByte:
      p.SetBoolean(rec.flag);
      // Byte records share this branch and end as Boolean parameters.
      p.SetKind(ValueKind::Boolean);
      break;
    case ValueGroup::kDecimal: {
      // Left as Float, as the decimal and date setters leave it: restoring DateTime
      // would make the D-decimal text unreadable by AsDateTime.
      if (IsCurrencyKind(rec.type))
        p.SetCurrency(DoubleToCurrency(number));
      else
        p.SetFloat(number);
      break;
    }
    case ValueGroup::kBytes:
      p.LoadFromStream(rec.text);
      break;
    case ValueGroup::kNone:
      break;
  }
}

}  // namespace

// Works in three stages: read the records, convert their decimals, then apply them in stream
// order. Parameters the stream does not name stay as they are, whatever the filter.
void RequestParams::LoadFromStream(std::string_view in, bool validate_header,
                                 ParamFilter filter) {
  Reader r(in);
  r.Get<int32_t>();  // version, not checked
  r.Get<int32_t>();  // record count, not checked
  int32_t count = r.Get<int32_t>();
  int64_t data_size = r.Get<int64_t>();
  // The four reads above prove that at least 20 bytes exist, so the subtraction cannot wrap.
  // Without validation, bytes after the last record are ignored.
  if (validate_header && (data_size < 0 || static_cast<uint64_t>(data_size) != in.size() - 20))
    Reader::Fail();
  // Must come before the unsigned comparison below, where a negative count would look huge.
  if (count < 0) Reader::Fail();
  // Past the list's most, the records are not even read: each costs far more held than sent.
  if (static_cast<uint64_t>(count) > max_count_)
    throw BadRequestError("Too many parameters: a request may carry " + std::to_string(max_count_) +
                          " at most.");

  // Read everything first so that a broken stream leaves the list as it was.
  std::vector<Record> records;
  for (int32_t i = 0; i < count; ++i) records.push_back(ReadRecord(r));
  const std::vector<double> numbers = RecordNumbers(records);

  // Find through an index, and deletions done in one pass at the end: a search and an
  // erase per record made a long stream cost quadratic time. Each key's entries keep list order.
  std::unordered_map<std::string, std::vector<RequestParam*>> index;
  auto keys_of = [](const RequestParam& p) {
    return std::array<std::string, 2>{ToUpper(p.Name()), ToUpper(p.Alias())};
  };
  for (const auto& item : items_)
    for (const std::string& key : keys_of(*item))
      if (!key.empty()) index[key].push_back(item.get());
  std::unordered_set<const RequestParam*> dropped;

  for (size_t i = 0; i < records.size(); ++i) {
    const Record& rec = records[i];
    RequestParam* p = nullptr;
    // The front entry is the earliest parameter in the list with that name or alias. The entries
    // may be empty when all of them were dropped by earlier records.
    if (auto hit = index.find(ToUpper(rec.name)); !rec.name.empty() && hit != index.end())
      p = hit->second.empty() ? nullptr : hit->second.front();
    // Unknown and empty names add a parameter. A name that comes twice in the stream normally
    // reaches the same parameter, and the later record overwrites it.
    if (!p) {
      p = &AddNew(rec.name);
      if (!p->Name().empty()) index[p->Name()].push_back(p);
    }
    p->SetDirection(rec.direction);
    p->SetEncoded(rec.encoded);
    // Replaces the list's mode, which AddNew has just given a new parameter.
    p->SetMode(rec.mode);
    p->SetRole(rec.kind);
    p->SetKind(rec.type);
    if (rec.null)
      p->ClearValue();  // also when the parameter held a value before
    else
      SetRecordValue(*p, rec, numbers[i]);
    if (FilterDrops(filter, rec.direction)) {
      // Takes the parameter out of the lookup at once, as an immediate deletion would: a later
      // record of the same name gets the next match or a new parameter. The object itself lives
      // until the loop is over.
      for (const std::string& key : keys_of(*p))
        if (auto hit = index.find(key); hit != index.end()) std::erase(hit->second, p);
      dropped.insert(p);
    }
  }
  if (!dropped.empty()) {
    std::erase_if(items_, [&](const auto& item) { return dropped.contains(item.get()); });
    MarkIndexStale();
  }
}

}  // namespace orvane::rest
