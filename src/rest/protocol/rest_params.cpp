// TRestParams: lookup, merge with declarations, PARAMS text and the binary parameter list.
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

using enum TObjectValue;

TJSONParam* TRestParams::GetRecName(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (const auto& p : items_)
    if (EqualsNoCase(p->ParamName(), name) || EqualsNoCase(p->Alias(), name)) return p.get();
  return nullptr;
}

TJSONParam& TRestParams::ItemsString(std::string_view name) const {
  if (TJSONParam* p = GetRecName(name)) return *p;
  throw RestError("Invalid RestParam");
}

TJSONParam* TRestParams::GetRec(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TJSONParam& TRestParams::Items(int index) const {
  if (TJSONParam* p = GetRec(index)) return *p;
  throw RestError("Invalid RestParam");
}

void TRestParams::CreateParam(std::string_view name, std::string_view value) {
  if (TJSONParam* p = GetRecName(name)) {
    if (!value.empty()) p->SetAsString(value);
    return;
  }
  TJSONParam& p = AddNew(name);
  if (!value.empty()) p.SetAsString(value);
}

int TRestParams::Add(std::unique_ptr<TJSONParam> param) {
  param->SetEncoding(encoding_);
  param->SetDataMode(data_mode_);
  items_.push_back(std::move(param));
  return Count() - 1;
}

TJSONParam& TRestParams::AddNew(std::string_view name) {
  auto p = std::make_unique<TJSONParam>(encoding_);
  p->SetParamName(name);
  TJSONParam& ref = *p;
  Add(std::move(p));
  return ref;
}

void TRestParams::Delete(int index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

void TRestParams::Delete(const TJSONParam* param) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->get() == param) {
      items_.erase(it);
      return;
    }
}

void TRestParams::MergeDeclarations(const std::vector<TJSONParam>& declarations, TDataMode mode) {
  data_mode_ = mode;
  for (const TJSONParam& decl : declarations) {
    TJSONParam* found = GetRecName(decl.ParamName());
    if (!found) found = GetRecName(decl.Alias());
    if (found) {
      if (EqualsNoCase(found->ParamName(), decl.ParamName())) {
        found->SetAlias(decl.Alias());
        found->SetParamName(decl.ParamName());
      } else if (found->Alias().empty()) {
        found->SetAlias(decl.Alias());
      }
      continue;
    }
    auto p = std::make_unique<TJSONParam>(decl);
    TJSONParam& ref = *p;
    Add(std::move(p));
    if (decl.DefaultValue() && IsBlank(ref.GetAsString())) ref.SetValue(*decl.DefaultValue(), ref.Encoded());
  }
}

std::string TRestParams::GetParamsReturn() const {
  std::string out;
  bool any = false;
  for (const auto& p : items_) {
    if (p->ObjectDirection() == TObjectDirection::odIN) continue;
    if (any) out += ", ";
    p->AppendJSON(out);
    any = true;
  }
  return any ? out : "null";
}

// ---------------------------------------------------------------------------------------------
// Binary parameter list

namespace {

bool FilterDrops(TDWParamExpType filter, TObjectDirection d) {
  switch (filter) {
    case TDWParamExpType::tdwpxt_All: return false;
    case TDWParamExpType::tdwpxt_IN: return d == TObjectDirection::odOUT;
    case TDWParamExpType::tdwpxt_OUT: return d == TObjectDirection::odIN;
    case TDWParamExpType::tdwpxt_INOUT: return d != TObjectDirection::odINOUT;
  }
  return false;
}

enum class ValueGroup { kText, kWhole, kBoolean, kByte, kDecimal, kBytes, kNone };

ValueGroup GroupOf(TObjectValue v) {
  switch (v) {
    case ovString: case ovFixedChar: case ovWideString: case ovObject:
      return ValueGroup::kText;
    case ovSmallint: case ovInteger: case ovWord: case ovAutoInc: case ovLargeint: case ovLongWord:
    case ovShortint: case ovSingle:
      return ValueGroup::kWhole;
    case ovBoolean: return ValueGroup::kBoolean;
    case ovByte: return ValueGroup::kByte;
    case ovFloat: case ovCurrency: case ovBCD: case ovDate: case ovTime: case ovDateTime:
    case ovTimeStamp: case ovFMTBcd: case ovExtended: case ovTimeStampOffset:
      return ValueGroup::kDecimal;
    case ovBytes: case ovBlob: case ovStream:
      return ValueGroup::kBytes;
    default:
      return ValueGroup::kNone;
  }
}

template <typename T>
void Put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));  // little-endian hosts only, as the format is
  out.append(b, sizeof(T));
}

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <typename T>
  T Get() {
    Need(sizeof(T));
    T v;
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
    if (n > in_.size() - pos_) Fail();
  }
  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace

void TRestParams::SaveToStream(std::string& out, TDWParamExpType filter) const {
  size_t header_at = out.size();
  out.append(20, '\0');
  int32_t count = 0;
  for (const auto& p : items_) {
    if (FilterDrops(filter, p->ObjectDirection())) continue;
    ++count;
    std::string name = Utf8ToCp1252(p->ParamName());
    Put<int64_t>(out, static_cast<int64_t>(name.size()));
    out += name;
    Put<int32_t>(out, static_cast<int32_t>(p->ObjectDirection()));
    out += p->Encoded() ? '\1' : '\0';
    out += '\0';
    Put<int32_t>(out, static_cast<int32_t>(p->DataMode()));
    Put<int32_t>(out, static_cast<int32_t>(p->TypeObject()));
    Put<int32_t>(out, static_cast<int32_t>(p->ObjectValue()));
    switch (GroupOf(p->ObjectValue())) {
      case ValueGroup::kText: {
        std::string text = p->IsNull() ? std::string() : Utf8ToCp1252(p->GetAsString());
        Put<int64_t>(out, static_cast<int64_t>(text.size()));
        out += text;
        break;
      }
      case ValueGroup::kWhole:
        if (p->IsNull()) {
          Put<int32_t>(out, 1);
          out += '\0';
        } else {
          Put<int32_t>(out, 1);
          out += 'N';
          Put<int64_t>(out, p->ObjectValue() == ovLargeint ? p->GetAsLargeInt() : p->GetAsInteger());
        }
        break;
      case ValueGroup::kBoolean:
        out += (!p->IsNull() && p->GetAsBoolean()) ? '\1' : '\0';
        out += '\0';
        break;
      case ValueGroup::kByte:
        out += (!p->IsNull() && p->GetAsBoolean()) ? '\1' : '\0';
        break;
      case ValueGroup::kDecimal: {
        std::string text;
        if (p->IsNull())
          text.assign(1, '\0');
        else if (IsDateKind(p->ObjectValue()))
          text = FloatToDText(p->GetAsDateTime());
        else
          text = FloatToDText(p->GetAsFloat());
        Put<int32_t>(out, static_cast<int32_t>(text.size()));
        out += text;
        break;
      }
      case ValueGroup::kBytes: {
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
  Put<int64_t>(header, static_cast<int64_t>(out.size() - header_at - 20));
  out.replace(header_at, 20, header);
}

namespace {

// One record of a binary parameter list, read whole before the list is touched.
struct Record {
  std::string name;
  TObjectDirection direction;
  bool encoded;
  TDataMode mode;
  TTypeObject kind;
  TObjectValue type;
  bool null = true;
  std::string text;  // UTF-8 text, D-decimal text or raw bytes by group
  int64_t whole = 0;
  bool flag = false;
};

// Fixed-point types: their value is kept as currency (ten-thousandths).
bool IsCurrencyKind(TObjectValue t) {
  return t == ovCurrency || t == ovBCD || t == ovFMTBcd || t == ovExtended;
}

Record ReadRecord(Reader& r) {
  Record rec;
  rec.name = Cp1252ToUtf8(r.Bytes(r.Get<int64_t>()));
  rec.direction = static_cast<TObjectDirection>(r.Get<int32_t>());
  if (static_cast<int>(rec.direction) < 0 || static_cast<int>(rec.direction) > 2) Reader::Fail();
  rec.encoded = r.Get<uint8_t>() != 0;
  r.Get<uint8_t>();
  rec.mode = r.Get<int32_t>() == 1 ? TDataMode::dmRAW : TDataMode::dmEnvelope;
  int32_t kind = r.Get<int32_t>();
  rec.kind = (kind >= 0 && kind <= 4) ? static_cast<TTypeObject>(kind) : TTypeObject::toObject;
  int32_t type = r.Get<int32_t>();
  if (type < 0 || type >= kObjectValueCount) Reader::Fail();
  rec.type = static_cast<TObjectValue>(type);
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
        rec.whole = rec.type == ovLargeint ? v : static_cast<int32_t>(v);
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
  std::vector<double> numbers(records.size(), 0);
  try {
    for (size_t i = 0; i < records.size(); ++i) {
      if (GroupOf(records[i].type) != ValueGroup::kDecimal || records[i].null) continue;
      numbers[i] = DTextToFloat(records[i].text);
      if (IsCurrencyKind(records[i].type)) DoubleToCurrency(numbers[i]);
    }
  } catch (const ConversionError&) {
    Reader::Fail();
  }
  return numbers;
}

// A record's value on its parameter; `number` is the converted decimal.
void SetRecordValue(TJSONParam& p, const Record& rec, double number) {
  switch (GroupOf(rec.type)) {
    case ValueGroup::kText:
      p.SetValue(rec.text, rec.encoded);
      break;
    case ValueGroup::kWhole:
      if (rec.type == ovLargeint)
        p.SetAsLargeInt(rec.whole);
      else
        p.SetAsInteger(static_cast<int32_t>(rec.whole));
      p.SetObjectValue(rec.type);
      break;
    case ValueGroup::kBoolean:
    case ValueGroup::kByte:
      p.SetAsBoolean(rec.flag);
      p.SetObjectValue(ovBoolean);
      break;
    case ValueGroup::kDecimal: {
      // Left as ovFloat, as the decimal and date setters leave it: restoring ovDateTime
      // would make the D-decimal text unreadable by GetAsDateTime.
      if (IsCurrencyKind(rec.type))
        p.SetAsCurrency(DoubleToCurrency(number));
      else
        p.SetAsFloat(number);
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

void TRestParams::LoadFromStream(std::string_view in, bool validate_header,
                                 TDWParamExpType filter) {
  Reader r(in);
  r.Get<int32_t>();  // version, not checked
  r.Get<int32_t>();  // record count, not checked
  int32_t count = r.Get<int32_t>();
  int64_t data_size = r.Get<int64_t>();
  if (validate_header && (data_size < 0 || static_cast<uint64_t>(data_size) != in.size() - 20))
    Reader::Fail();
  if (count < 0) Reader::Fail();

  // Read everything first so that a broken stream leaves the list as it was.
  std::vector<Record> records;
  for (int32_t i = 0; i < count; ++i) records.push_back(ReadRecord(r));
  const std::vector<double> numbers = RecordNumbers(records);

  // GetRecName through an index, and deletions done in one pass at the end: a search and an
  // erase per record made a long stream cost quadratic time. Each key's entries keep list order.
  std::unordered_map<std::string, std::vector<TJSONParam*>> index;
  auto keys_of = [](const TJSONParam& p) {
    return std::array<std::string, 2>{ToUpper(p.ParamName()), ToUpper(p.Alias())};
  };
  for (const auto& item : items_)
    for (const std::string& key : keys_of(*item))
      if (!key.empty()) index[key].push_back(item.get());
  std::unordered_set<const TJSONParam*> dropped;

  for (size_t i = 0; i < records.size(); ++i) {
    const Record& rec = records[i];
    TJSONParam* p = nullptr;
    if (auto hit = index.find(ToUpper(rec.name)); !rec.name.empty() && hit != index.end())
      p = hit->second.empty() ? nullptr : hit->second.front();
    if (!p) {
      p = &AddNew(rec.name);
      if (!p->ParamName().empty()) index[p->ParamName()].push_back(p);
    }
    p->SetObjectDirection(rec.direction);
    p->SetEncoded(rec.encoded);
    p->SetDataMode(rec.mode);
    p->SetTypeObject(rec.kind);
    p->SetObjectValue(rec.type);
    if (rec.null)
      p->ClearValue();  // also when the parameter held a value before
    else
      SetRecordValue(*p, rec, numbers[i]);
    if (FilterDrops(filter, rec.direction)) {
      for (const std::string& key : keys_of(*p))
        if (auto hit = index.find(key); hit != index.end()) std::erase(hit->second, p);
      dropped.insert(p);
    }
  }
  if (!dropped.empty())
    std::erase_if(items_, [&](const auto& item) { return dropped.contains(item.get()); });
}

}  // namespace orvane::rest
