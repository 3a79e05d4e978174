// Dataset stream writer for tests: the writing rules of both stored forms (defaults omitted,
// nulls omitted, values in three passes, dictionary with 254 and 255 reserved).
#include "dataset_stream_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>

#include "rest/protocol/codepage.hpp"

namespace orvane::test {
namespace {

// --- shared ---

bool Is(std::string_view type, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (type == n) return true;
  return false;
}

// These types go to the last pass of PassOrder, and the same test sets BlobData on the column, so
// adding a type here changes both.
bool IsLarge(std::string_view t) {
  return Is(t, {"dtByteString", "dtBlob", "dtMemo", "dtWideMemo", "dtXML", "dtHBlob", "dtHMemo",
                "dtWideHMemo", "dtHBFile"});
}
bool IsReference(std::string_view t) {
  return Is(t, {"dtRowSetRef", "dtCursorRef", "dtRowRef", "dtArrayRef", "dtParentRowRef"});
}

// Column positions in the order their values are written.
std::vector<size_t> PassOrder(const std::vector<DsColumn>& columns, int version) {
  // Columns of type dtUnknown, and reference types other than dtParentRowRef, get into no pass, so
  // their values are dropped without an error. Below version 15 dtParentRowRef is dropped too.
  // Example: for dtWideMemo, dtInt32, dtParentRowRef the order is 1, 2, 0 at version 15 and 1, 0
  // at version 14.
  std::vector<size_t> order;
  for (size_t c = 0; c < columns.size(); ++c)
    if (!IsLarge(columns[c].type) && !IsReference(columns[c].type) &&
        columns[c].type != "dtUnknown")
      order.push_back(c);
  if (version >= 15)
    for (size_t c = 0; c < columns.size(); ++c)
      if (columns[c].type == "dtParentRowRef") order.push_back(c);
  for (size_t c = 0; c < columns.size(); ++c)
    if (IsLarge(columns[c].type)) order.push_back(c);
  return order;
}

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, so a leap day falls at the end of its year and needs no special case. Example: 1970-01-01
// becomes year 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years, which keeps yoe within 0 to
  // 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March counts as month 0 and February as month 11. The -3 wraps in unsigned arithmetic and
  // still gives the right small number.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Days since 0001-01-01, that day being 1.
int64_t DayNumber(const DsDateTime& t) {
  // The constant moves the origin: 1970-01-01 is day 0 for DaysFromCivil and day 719163 here.
  return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) +
         719163;
}
int64_t MsOfDay(const DsDateTime& t) {
  // The LL suffix makes the whole sum 64-bit. Example: 09:30:00.000 gives 34200000.
  return ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + t.ms;
}

// Ten-thousandths of an exact decimal text.
int64_t CurrencyUnits(std::string_view text) {
  // Works on the digits and never goes through a floating-point number, so nothing is rounded. The
  // text may hold only an optional minus, digits and one dot, since other characters would be
  // added in as if they were digits. Example: "-12.5" splits into "12" and "5", the fraction is
  // filled to "5000", and the result is -125000.
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t dot = text.find('.');
  std::string digits(text.substr(0, dot));
  std::string frac = dot == std::string_view::npos ? "" : std::string(text.substr(dot + 1));
  // Pads a short fraction with zeros and cuts a longer one after four digits without rounding.
  frac.resize(4, '0');
  int64_t v = 0;
  for (char c : digits + frac) v = v * 10 + (c - '0');
  return negative ? -v : v;
}

// The first three groups are stored low byte first and the last eight bytes in reading order.
// Bytes 00 to 0F in sequence give {03020100-0504-0706-0809-0A0B0C0D0E0F}. The input must have at
// least 16 bytes, because nothing here checks its length.
std::string GuidText(std::string_view b) {
  // Going through unsigned char stops a byte of 80 hex or more from being sign-extended and
  // spoiling the shifted groups.
  auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24, byte(4) | byte(5) << 8,
                byte(6) | byte(7) << 8, byte(8), byte(9), byte(10), byte(11), byte(12), byte(13),
                byte(14), byte(15));
  return buf;
}

// Being noreturn lets the lambdas in BinaryWriter::Value end with this call instead of a return
// value.
[[noreturn]] void Unsupported(std::string_view type) {
  throw std::invalid_argument("dataset stream writer: no such value for " + std::string(type));
}

// --- binary ---

// The tree of a stream, walked once for both forms. The sink writes each step in its own form:
//   Member(name)  a named object inside the current one;
//   Object(name)  a list element that names its class ("class" in JSON);
//   Entry(name)   a list element whose class JSON leaves out (rows, view mechanisms);
//   List(name)    a named list;
// and the properties, each left out when it holds its default.
template <typename Sink>
class TreeWriter {
 public:
  // Keeps a reference to the sink, which has to outlive this object. The version decides which
  // names and properties are written, while the sink decides their form.
  TreeWriter(Sink& sink, int version) : s_(sink), v_(version) {}

  // Every Member, Object, Entry and List call must be matched by its EndObject or EndList, since
  // both sinks write the closing mark just from these calls.
  void Manager(const DsManager& m) {
    s_.Member("Manager");
    s_.Bool("UpdatesRegistry", m.journal);
    s_.List("TableList");
    for (size_t t = 0; t < m.tables.size(); ++t) Table(m.tables[t], static_cast<int>(t));
    s_.EndList();
    s_.List("RelationList");
    // A relation joins the first columns of the first two tables, so with fewer tables the list
    // stays empty. The at(0) calls throw if either table has no columns.
    if (m.relation && m.tables.size() >= 2) {
      s_.Object("Relation");
      s_.String("Name", "rel");
      s_.String("ChildTable", m.tables[1].name);
      s_.String("ChildColumnNames", m.tables[1].columns.at(0).name);
      s_.Bool("Nested", true);
      s_.String("ParentTable", m.tables[0].name);
      s_.String("ParentColumnNames", m.tables[0].columns.at(0).name);
      s_.EndObject();
    }
    s_.EndList();
    if (m.journal) Journal(m.tables, true);
    s_.EndObject();
  }

 private:
  void Table(const DsTable& t, int position) {
    s_.Object("Table");
    if (t.name != "Table") s_.String("Name", t.name);
    // The default is -1 rather than 0, so the first table's position 0 is still written.
    s_.Int("TabID", position, -1);
    s_.Int("Locale", 1046, 1024);
    s_.List("ColumnList");
    for (const auto& c : t.columns) Column(c);
    s_.EndList();
    s_.List("ConstraintList");
    // Both constraints refer to the first column, hence the test for an empty column list.
    if (t.constraints && !t.columns.empty()) {
      s_.Object("UniqueConstraint");
      s_.String("Name", "PK_" + t.name);
      s_.String("ColumnNames", t.columns[0].name);
      s_.Bool("Unique", true);
      s_.Bool("Primary", true);
      s_.EndObject();
      s_.Object("CheckConstraint");
      s_.String("Name", "CK_" + t.name);
      s_.Enum("CheckTime", "ctAtColumnChange", "ctAtEditEnd");
      s_.String("Message", "Falhou");
      s_.String("Expression", t.columns[0].name + " > 0");
      s_.EndObject();
    }
    s_.EndList();
    s_.List("ViewList");
    if (t.view) View();
    s_.EndList();
    s_.List(v_ >= 10 ? "RowList" : "TableRowList");
    // The row's index in the table serves as its RowID. Journal uses the same index, so the two
    // must stay in step for a change to point at its row.
    for (size_t r = 0; r < t.rows.size(); ++r) Row(t, t.rows[r], static_cast<uint32_t>(r));
    s_.EndList();
    // A table's own journal covers that table alone and therefore carries no TabID.
    if (t.journal) Journal({t}, false);
    s_.EndObject();
  }

  void View() {
    s_.Object("View");
    s_.String("Name", "ordem");
    s_.Bool("Active", true);
    s_.List("ViewMechList");
    s_.Entry("MechSort");
    s_.Bool("Active", true);
    s_.EndObject();
    s_.Entry("MechFilter");
    s_.Bool("Locator", true);
    s_.EndObject();
    s_.EndList();
    s_.List("AggregateList");
    s_.Object("Aggregate");
    s_.String("Name", "total");
    s_.String("Expression", "Count(*)");
    s_.Int("GroupingLevel", 1);
    s_.EndObject();
    s_.EndList();
    s_.EndObject();
  }

  void Column(const DsColumn& c) {
    s_.Object("Column");
    if (c.name != "Column") s_.String("Name", c.name);
    s_.Enum("DataType", c.type, "dtUnknown");
    s_.Int("Precision", c.precision);
    s_.Int("Scale", c.scale);
    s_.Int("Size", c.size);
    s_.Bool("Searchable", true);
    s_.Bool("AllowNull", c.allow_null);
    s_.Bool("FixedLen", c.fixed_len);
    s_.Bool("BlobData", IsLarge(c.type));
    s_.Bool("ReadOnly", c.read_only);
    s_.Bool("AutoInc", c.auto_inc);
    if (v_ >= 7) s_.Bool("Base", true);
    // An auto-increment column gets seed and step -1. Other columns pass 1, which equals the
    // default, so nothing is written for them.
    s_.Int("AutoIncrementSeed", c.auto_inc ? -1 : 1, 1);
    s_.Int("AutoIncrementStep", c.auto_inc ? -1 : 1, 1);
    s_.Bool("OAllowNull", c.allow_null);
    s_.Bool("OInUpdate", true);
    s_.Bool("OInWhere", true);
    s_.Bool("OInKey", c.in_key);
    s_.String("OriginColName", c.name);
    s_.EndObject();
  }

  void Row(const DsTable& t, const DsRow& r, uint32_t id) {
    s_.Entry(v_ >= 5 ? "Row" : "DatSRow");
    // The default is the highest 32-bit value, so row 0 still gets its RowID.
    s_.LongWord("RowID", id, 0xFFFFFFFF);
    s_.Enum("RowState", r.state, "rsUnchanged");
    if (r.state == "rsModified" || r.state == "rsDeleted")
      s_.Enum("RowPriorState", "rsUnchanged", "rsDetached");
    // The error's class name is itself the name of an object nested in Exception, which is why two
    // objects are closed below.
    if (r.error) {
      s_.Member("Exception");
      s_.Member(r.error->class_name);
      s_.Int("FDCode", r.error->code);
      s_.String("Message", r.error->message);
      if (v_ >= 8) s_.String("FDObjName", r.error->object_name);
      s_.EndObject();
      s_.EndObject();
    }
    // Holds pointers to the optionals so that the value vectors are not copied for each row.
    const std::pair<const char*, const std::optional<std::vector<DsValue>>*> versions[] = {
        {"Original", &r.original}, {"Current", &r.current}, {"Proposed", &r.proposed}};
    for (const auto& [name, values] : versions) {
      if (!*values) continue;
      s_.Member(name);
      for (size_t c : PassOrder(t.columns, v_)) {
        // Values are matched to columns by position. The at call throws if a row has fewer values
        // than a written column needs.
        const DsValue& v = (**values).at(c);
        // A null leaves no trace in the stream, so it has to be skipped before Field; neither
        // sink's Value accepts an empty variant.
        if (!std::holds_alternative<std::monostate>(v)) s_.Field(t.columns[c], c, v);
      }
      s_.EndObject();
    }
    s_.EndObject();
  }

  // Lists the rows whose state is not rsUnchanged, in table and row order. With of_manager set,
  // each change also names its table by the position that Table writes as TabID.
  void Journal(const std::vector<DsTable>& tables, bool of_manager) {
    s_.Member("UpdatesJournal");
    s_.LongWord("SavePoint", 1);
    // This test and the one before EndList must agree, or the begin and end marks no longer pair
    // up.
    if (v_ >= 11) s_.List("Changes");
    uint32_t number = 0;
    for (size_t t = 0; t < tables.size(); ++t)
      for (size_t r = 0; r < tables[t].rows.size(); ++r) {
        if (tables[t].rows[r].state == "rsUnchanged") continue;
        s_.Object("Change");
        if (of_manager) s_.Int("TabID", static_cast<int32_t>(t), -1);
        s_.LongWord("RowID", static_cast<uint32_t>(r), 0xFFFFFFFF);
        // Numbering starts at 1 and runs on across tables: two changes in the first table and one
        // in the second get 1, 2 and 3.
        s_.LongWord("ChangeNumber", ++number);
        s_.EndObject();
      }
    if (v_ >= 11) s_.EndList();
    s_.EndObject();
  }

  Sink& s_;
  int v_;
};

// Builds the stream in one string: a 12-byte header, the tree, then the name dictionary. Names get
// their index on first use while the tree is written, so the dictionary can only be written after
// it.
class BinaryWriter {
 public:
  explicit BinaryWriter(const BinaryOptions& o) : o_(o), v_(o.version) {
    if (v_ < 3) throw std::invalid_argument("dataset stream writer: versions 3 and later");
  }

  std::string Write(const DsManager& m) {
    // Reserves the header, whose fields are filled in at the end, once the dictionary's offset is
    // known.
    out_.assign(12, '\0');
    // Begin accepts indexes up to 255 only, so the object and list names are entered first,
    // Manager at 0 to Change at 27. The fillers then push the property names and enum values that
    // follow to higher indexes, which Head can still write in two bytes.
    if (o_.filler_names > 0) {
      for (auto n : {"Manager",
                     "TableList",
                     "Table",
                     "ColumnList",
                     "Column",
                     "ConstraintList",
                     "UniqueConstraint",
                     "CheckConstraint",
                     "ViewList",
                     "View",
                     "ViewMechList",
                     "MechSort",
                     "MechFilter",
                     "AggregateList",
                     "Aggregate",
                     "RowList",
                     "TableRowList",
                     "Row",
                     "DatSRow",
                     "Exception",
                     "Original",
                     "Current",
                     "Proposed",
                     "RelationList",
                     "Relation",
                     "UpdatesJournal",
                     "Changes",
                     "Change"})
        Name(n);
      // Error class names are written through Begin as well, so they too need a low index before
      // the fillers.
      for (const auto& e : ErrorsOf(m)) Name(e.class_name);
      for (int k = 0; k < o_.filler_names; ++k) Name("Filler" + std::to_string(k));
    }
    TreeWriter<BinaryWriter>(*this, v_).Manager(m);
    // The offset counts from the start of the stream and so includes the 12 header bytes.
    const auto dictionary = static_cast<uint32_t>(out_.size());
    for (const auto& n : names_) {
      std::string wide = Wide(n);
      // The length is in bytes, not characters: "Row" is stored with length 6.
      Num<uint16_t>(static_cast<uint16_t>(wide.size()));
      out_ += wide;
    }
    std::memcpy(out_.data(), "ADBS", 4);
    // Two bytes of version go to offset 4, bytes 6 and 7 stay zero, and the dictionary offset
    // takes bytes 8 to 11.
    std::memcpy(out_.data() + 4, &v_, 2);
    std::memcpy(out_.data() + 8, &dictionary, 4);
    return out_;
  }

  // The sink of TreeWriter: every object, list and element is a begin mark and its name.
  void Member(const std::string& name) { Begin(name); }
  void Object(const std::string& name) { Begin(name); }
  void Entry(const std::string& name) { Begin(name); }
  void List(const std::string& name) { Begin(name); }
  void EndObject() { out_ += '\xFE'; }
  void EndList() { out_ += '\xFE'; }

  void Bool(const std::string& name, bool v, bool def = false) {
    if (v == def) return;
    Head(name);
    Num<uint8_t>(v ? 1 : 0);
  }
  void Int(const std::string& name, int32_t v, int32_t def = 0) {
    if (v == def) return;
    Head(name);
    Num<int32_t>(v);
  }
  void LongWord(const std::string& name, uint32_t v, uint32_t def = 0) {
    if (v == def) return;
    Head(name);
    Num<uint32_t>(v);
  }
  void String(const std::string& name, const std::string& v, const std::string& def = "") {
    if (v == def) return;
    Head(name);
    WideText(v);
  }
  // From version 5 on the value is itself a dictionary entry and is written as its index. Earlier
  // versions write it as text without the two-letter prefix, so rsInserted becomes "Inserted". A
  // value shorter than two characters would make substr throw.
  void Enum(const std::string& name, const std::string& v, const std::string& def) {
    if (v == def) return;
    Head(name);
    if (v_ >= 5)
      Num<uint16_t>(Name(v));
    else
      WideText(v.substr(2));
  }
  // A value: from version 4 on headed by the column's position, before that by its name.
  void Field(const DsColumn& c, size_t index, const DsValue& v) {
    // The index is the place in the table's column list, not in the pass order, so it still
    // identifies the column when the passes reorder values and nulls are left out.
    if (v_ >= 4)
      Num<uint16_t>(static_cast<uint16_t>(index));
    else
      Head(c.name);
    Value(c, v);
  }

 private:
  static std::vector<DsError> ErrorsOf(const DsManager& m) {
    std::vector<DsError> errors;
    for (const auto& t : m.tables)
      for (const auto& r : t.rows)
        if (r.error) errors.push_back(*r.error);
    return errors;
  }

  // Turns UTF-8 into UTF-16 bytes, low byte first. DecodeUtf8 moves i forward, which is why the
  // loop has no step of its own.
  static std::string Wide(std::string_view utf8) {
    std::string w;
    for (size_t i = 0; i < utf8.size();) {
      uint32_t cp = rest::DecodeUtf8(utf8, i);
      auto unit = [&](uint32_t u) {
        w += static_cast<char>(u & 0xFF);
        w += static_cast<char>(u >> 8);
      };
      // Code points past FFFF need two units. Example: U+1F600 leaves F600 after the subtraction
      // and gives D83D and DE00.
      if (cp >= 0x10000) {
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        unit(cp);
      }
    }
    return w;
  }

  // Copies the value's bytes as they lie in memory, so the byte order is that of the host. T fixes
  // the width in the stream, which is why callers name it explicitly.
  template <typename T>
  void Num(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out_.append(b, sizeof(T));
  }

  // Returns the index of a name and adds the name if it is new. A name's position in names_ is its
  // index, and the dictionary is written in that order.
  uint16_t Name(const std::string& n) {
    auto it = index_.find(n);
    if (it != index_.end()) return it->second;
    const auto i = static_cast<uint16_t>(names_.size());
    names_.push_back(n);
    index_[n] = i;
    // Once index 253 is given out, two placeholders fill 254 and 255, so the next new name gets
    // 256. They are not entered in index_, so a lookup cannot return them.
    if (i == 253) {
      names_.push_back("<end>");
      names_.push_back("<begin>");
    }
    return i;
  }

  // A begin mark has one byte for the name's index, unlike Head with two. Going past that range
  // throws, because the cast below would silently cut the index.
  void Begin(const std::string& name) {
    uint16_t i = Name(name);
    if (i > 255) throw std::logic_error("dataset stream writer: object name past index 255");
    out_ += '\xFF';
    out_ += static_cast<char>(i);
  }
  void Head(const std::string& name) { Num<uint16_t>(Name(name)); }

  // The length prefix counts UTF-16 bytes: "UN" is written as 4 followed by four bytes.
  void WideText(std::string_view utf8) {
    std::string w = Wide(utf8);
    Num<uint32_t>(static_cast<uint32_t>(w.size()));
    out_ += w;
  }

  void Bytes(std::string_view b) {
    Num<uint32_t>(static_cast<uint32_t>(b.size()));
    out_ += b;
  }

  // The column's type picks the form, and the variant must hold something that fits it. A misfit
  // throws, either through Unsupported or from std::get.
  void Value(const DsColumn& c, const DsValue& v) {
    const std::string& t = c.type;
    // The cast of an unsigned value keeps its bits, so signed and unsigned columns can share a
    // branch; the later narrowing keeps the low bytes. Example: -1 in a dtInt16 column is written
    // as FF FF.
    auto integer = [&]() -> int64_t {
      if (auto* i = std::get_if<int64_t>(&v)) return *i;
      if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
      Unsupported(t);
    };
    auto text = [&]() -> const std::string& {
      if (auto* s = std::get_if<std::string>(&v)) return *s;
      if (auto* b = std::get_if<DsBytes>(&v)) return b->bytes;
      Unsupported(t);
    };
    auto when = [&]() -> const DsDateTime& {
      if (auto* d = std::get_if<DsDateTime>(&v)) return *d;
      Unsupported(t);
    };
    // A column value takes two bytes, whereas a Bool property takes one. An integer is written as
    // given, which lets a caller store a value other than the usual two.
    if (t == "dtBoolean") {
      if (auto* b = std::get_if<bool>(&v))
        Num<uint16_t>(*b ? (o_.true_as_one ? 1 : 0xFFFF) : 0);
      else
        Num<uint16_t>(static_cast<uint16_t>(integer()));
    } else if (t == "dtSByte" || t == "dtByte") {
      Num<uint8_t>(static_cast<uint8_t>(integer()));
    } else if (t == "dtInt16" || t == "dtUInt16") {
      Num<uint16_t>(static_cast<uint16_t>(integer()));
    } else if (t == "dtInt32" || t == "dtUInt32" || t == "dtParentRowRef") {
      Num<uint32_t>(static_cast<uint32_t>(integer()));
    } else if (t == "dtInt64" || t == "dtUInt64") {
      Num<int64_t>(integer());
    } else if (t == "dtSingle") {
      Num<float>(static_cast<float>(std::get<double>(v)));
    } else if (t == "dtDouble") {
      Num<double>(std::get<double>(v));
    } else if (t == "dtExtended") {
      Extended(std::get<double>(v));
    } else if (t == "dtCurrency") {
      // A decimal is scaled by 10000, while an integer is taken as already being in
      // ten-thousandths.
      auto* d = std::get_if<DsDecimal>(&v);
      Num<int64_t>(d ? CurrencyUnits(d->text) : integer());
    } else if (t == "dtBCD" || t == "dtFmtBCD") {
      Bcd(std::get<DsDecimal>(v).text);
    } else if (t == "dtDate") {
      // An integer is written unchanged as the day number. The time branch below treats an integer
      // as milliseconds in the same way.
      auto* d = std::get_if<DsDateTime>(&v);
      Num<int32_t>(static_cast<int32_t>(d ? DayNumber(*d) : integer()));
    } else if (t == "dtTime") {
      auto* d = std::get_if<DsDateTime>(&v);
      Num<int32_t>(static_cast<int32_t>(d ? MsOfDay(*d) : integer()));
    } else if (t == "dtDateTime") {
      // A double is written as it is. Otherwise the value is milliseconds with 0001-01-01 as day
      // 1, so midnight of that date gives 86400000.
      auto* raw = std::get_if<double>(&v);
      Num<double>(raw ? *raw : static_cast<double>(DayNumber(when()) * 86400000 + MsOfDay(when())));
    } else if (t == "dtDateTimeStamp") {
      // Six 16-bit fields and a 32-bit count of milliseconds, 16 bytes in all.
      const DsDateTime& d = when();
      for (int f : {d.year, d.month, d.day, d.hour, d.minute, d.second})
        Num<uint16_t>(static_cast<uint16_t>(f));
      Num<uint32_t>(static_cast<uint32_t>(d.ms));
    } else if (t == "dtGUID" ||
               Is(t, {"dtTimeIntervalFull", "dtTimeIntervalYM", "dtTimeIntervalDS"})) {
      // No length is written, so the caller must supply exactly as many bytes as the type takes.
      out_ += std::get<DsBytes>(v).bytes;
    } else if (Is(t, {"dtAnsiString", "dtMemo", "dtHMemo"})) {
      // The text is converted first, so the length counts the converted bytes and not those of the
      // UTF-8 text.
      Bytes(rest::Utf8ToCp1252(text()));
    } else if (Is(t, {"dtByteString", "dtBlob", "dtHBlob", "dtHBFile"})) {
      Bytes(text());
    } else if (Is(t, {"dtWideString", "dtWideMemo", "dtXML", "dtWideHMemo"})) {
      WideText(text());
    } else {
      Unsupported(t);
    }
  }

  // Writes the 80-bit extended format: a 64-bit mantissa with its leading 1 stored, then 15 bits
  // of exponent and the sign. Zero keeps both parts at 0 apart from the sign, so -0.0 is
  // preserved.
  void Extended(double d) {
    uint64_t mantissa = 0;
    uint16_t sign_exp = std::signbit(d) ? 0x8000 : 0;
    if (d != 0) {
      int e = 0;
      // frexp gives a fraction from 0.5 up to 1, so scaling by 2^64 sets the top mantissa bit. The
      // exponent drops by one to match. Example: 1.0 gives 0.5 and e = 1, hence mantissa
      // 8000000000000000 and exponent 3FFF.
      double m = std::frexp(std::fabs(d), &e);
      mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
      sign_exp |= static_cast<uint16_t>(e - 1 + 16383);
    }
    Num<uint64_t>(mantissa);
    Num<uint16_t>(sign_exp);
  }

  // Writes a digit count, a byte with the sign in its top bit and the scale below, then two digits
  // per byte. Example: "-18.90" gives digits 1890 and scale 2, so 04 82 18 90, preceded by a
  // length byte 04 from version 4 on.
  void Bcd(std::string_view text) {
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    size_t dot = text.find('.');
    std::string digits(text.substr(0, dot));
    size_t scale = 0;
    if (dot != std::string_view::npos) {
      digits += text.substr(dot + 1);
      scale = text.size() - dot - 1;
    }
    // Rounds up, so an odd number of digits leaves the last low half-byte at 0: "1.89" packs to 18
    // 90.
    std::string packed((digits.size() + 1) / 2, '\0');
    for (size_t k = 0; k < digits.size(); ++k)
      packed[k / 2] = static_cast<char>(packed[k / 2] | (digits[k] - '0') << (k % 2 ? 0 : 4));
    // Before version 4 there is no length byte, and the packed part has a fixed 32 bytes instead.
    if (v_ < 4) packed.resize(32, '\0');
    std::string bcd;
    bcd += static_cast<char>(digits.size());
    bcd += static_cast<char>((negative ? 0x80 : 0) | scale);
    bcd += packed;
    if (v_ >= 4) out_ += static_cast<char>(bcd.size());
    out_ += bcd;
  }

  BinaryOptions o_;
  uint16_t v_;
  std::string out_;
  std::vector<std::string> names_;
  std::map<std::string, uint16_t> index_;
};


// --- JSON ---

class JsonWriter {
 public:
  explicit JsonWriter(const JsonOptions& o) : o_(o) {}

  std::string Write(const DsManager& m) {
    if (o_.bom) out_ += "\xEF\xBB\xBF";
    Open('{');
    // The optional outer object holds the version next to the manager. Its closing below must
    // depend on the same option.
    if (o_.fdbs) {
      Key("FDBS");
      Open('{');
      Key("Version");
      out_ += std::to_string(o_.version);
    }
    TreeWriter<JsonWriter>(*this, o_.version).Manager(m);
    if (o_.fdbs) Close('}');
    Close('}');
    return out_;
  }

  // The sink of TreeWriter.
  void Member(std::string_view name) {
    Key(name);
    Open('{');
  }
  // The class name is written as the first property, ahead of what TreeWriter adds to the object.
  void Object(std::string_view name) {
    Element();
    Open('{');
    Key("class");
    Quoted(name);
  }
  void Entry(std::string_view) {
    Element();
    Open('{');
  }
  void List(std::string_view name) {
    Key(name);
    Open('[');
  }
  void EndObject() { Close('}'); }
  void EndList() { Close(']'); }
  void Field(const DsColumn& c, size_t, const DsValue& v) {
    Key(c.name);
    Value(c, v);
  }

 private:
  // Does nothing in compact form, so callers can ask for a line break without testing the option.
  void Newline() {
    if (!o_.pretty) return;
    out_ += "\r\n";
    out_.append(2 * static_cast<size_t>(depth_), ' ');
  }
  // first_ tells whether the current object or list is still empty. Each key or element calls this
  // before writing itself.
  void Comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void Open(char c) {
    out_ += c;
    ++depth_;
    first_ = true;
  }
  // The depth drops before the line break so that the bracket lines up with its opening line. An
  // empty container stays on one line. Setting first_ to false is right for the parent, which now
  // holds at least this item, so one flag does without a stack.
  void Close(char c) {
    --depth_;
    if (!first_) Newline();
    out_ += c;
    first_ = false;
  }
  void Key(std::string_view name) {
    Comma();
    Newline();
    Quoted(name);
    out_ += o_.pretty ? ": " : ":";
  }
  void Element() {
    Comma();
    Newline();
  }
  void Quoted(std::string_view utf8) {
    out_ += '"';
    for (size_t i = 0; i < utf8.size();) {
      const size_t start = i;
      uint32_t cp = rest::DecodeUtf8(utf8, i);
      // A zero character ends the text, and whatever follows it is dropped.
      if (cp == 0) break;
      // Each continue goes on with the loop, skipping the copying below, so an escaped character
      // is not written twice.
      switch (cp) {
        case '"':
          out_ += "\\\"";
          continue;
        case '\\':
          out_ += "\\\\";
          continue;
        case '/':
          out_ += "\\/";
          continue;
        case 8:
          out_ += "\\b";
          continue;
        case 9:
          out_ += "\\t";
          continue;
        case 10:
          out_ += "\\n";
          continue;
        case 12:
          out_ += "\\f";
          continue;
        case 13:
          out_ += "\\r";
          continue;
        default:
          break;
      }
      if (cp < 32) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", cp);
        out_ += buf;
      } else if (cp >= 0x10000) {
        // One UTF-16 unit at a time: two three-byte sequences.
        AppendUnit(0xD800 + ((cp - 0x10000) >> 10));
        AppendUnit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        // Copies the source bytes of this character instead of encoding it again.
        out_.append(utf8.substr(start, i - start));
      }
    }
    out_ += '"';
  }
  // Encodes one UTF-16 unit as three bytes, which fits because surrogates lie above 07FF. Example:
  // U+1F600 becomes D83D and DE00, written as ED A0 BD ED B8 80.
  void AppendUnit(uint32_t u) {
    out_ += static_cast<char>(0xE0 | (u >> 12));
    out_ += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out_ += static_cast<char>(0x80 | (u & 0x3F));
  }

 public:
  void Bool(std::string_view name, bool v, bool def = false) {
    if (v == def) return;
    Key(name);
    out_ += v ? "true" : "false";
  }
  void Int(std::string_view name, int64_t v, int64_t def = 0) {
    if (v == def) return;
    Key(name);
    out_ += std::to_string(v);
  }
  void String(std::string_view name, const std::string& v, const std::string& def = "") {
    if (v == def) return;
    Key(name);
    Quoted(v);
  }
  void Enum(std::string_view name, const std::string& v, const std::string& def) {
    if (v == def) return;
    Key(name);
    // Drops the two-letter prefix at every version, unlike the binary form.
    Quoted(std::string_view(v).substr(2));
  }
  // Int takes 64-bit values, so an unsigned number above the 32-bit signed range keeps its value.
  void LongWord(std::string_view name, uint32_t v, uint32_t def = 0) { Int(name, v, def); }

 private:

  // The choice follows what the variant holds, not the column type as in the binary form. The type
  // matters only for integers in dtBoolean columns, for dates and times, and for GUID bytes.
  void Value(const DsColumn& c, const DsValue& v) {
    const std::string& t = c.type;
    char buf[64];
    if (auto* b = std::get_if<bool>(&v)) {
      out_ += *b ? "true" : "false";
    } else if (auto* i = std::get_if<int64_t>(&v)) {
      if (t == "dtBoolean")
        out_ += *i ? "true" : "false";
      else
        out_ += std::to_string(*i);
    } else if (auto* u = std::get_if<uint64_t>(&v)) {
      out_ += std::to_string(*u);
    } else if (auto* d = std::get_if<double>(&v)) {
      // to_chars gives the shortest text that reads back to the same number, whatever the locale.
      // It adds no terminator, so the end comes from r.ptr.
      auto r = std::to_chars(buf, buf + sizeof buf, *d);
      out_.append(buf, r.ptr);
    } else if (auto* dec = std::get_if<DsDecimal>(&v)) {
      // The text goes out unquoted and unchanged, so trailing zeros such as in 18.9000 survive.
      out_ += dec->text;
    } else if (auto* w = std::get_if<DsDateTime>(&v)) {
      // Dates are quoted digits without separators, for example "20240201T093000" for a date with
      // time. Milliseconds are not written in this form.
      if (t == "dtDate")
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", w->year, w->month, w->day);
      else if (t == "dtTime")
        std::snprintf(buf, sizeof buf, "%02d%02d%02d", w->hour, w->minute, w->second);
      else
        std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", w->year, w->month, w->day,
                      w->hour, w->minute, w->second);
      out_ += '"';
      out_ += buf;
      out_ += '"';
    } else if (auto* s = std::get_if<std::string>(&v)) {
      Quoted(*s);
    } else if (auto* bytes = std::get_if<DsBytes>(&v)) {
      if (t == "dtGUID") {
        Quoted(GuidText(bytes->bytes));
      } else {
        out_ += '"';
        for (unsigned char ch : bytes->bytes) {
          std::snprintf(buf, sizeof buf, "%02X", ch);
          out_ += buf;
        }
        out_ += '"';
      }
    } else {
      Unsupported(t);
    }
  }

  JsonOptions o_;
  std::string out_;
  // Number of open objects and lists, used for the indentation.
  int depth_ = 0;
  bool first_ = true;
};

}  // namespace

// Leaves the state at the default of DsRow and fills only the original values.
DsRow Unchanged(std::vector<DsValue> values) {
  DsRow r;
  r.original = std::move(values);
  return r;
}

// A new row has current values and no original, so Row writes no Original object for it.
DsRow Inserted(std::vector<DsValue> values) {
  DsRow r;
  r.state = "rsInserted";
  r.current = std::move(values);
  return r;
}

// Both versions are given in full, each with a value for every column and not just for the changed
// ones.
DsRow Modified(std::vector<DsValue> before, std::vector<DsValue> now) {
  DsRow r;
  r.state = "rsModified";
  r.original = std::move(before);
  r.current = std::move(now);
  return r;
}

// Only the original values are kept. Row adds the prior state because of rsDeleted.
DsRow Deleted(std::vector<DsValue> values) {
  DsRow r;
  r.state = "rsDeleted";
  r.original = std::move(values);
  return r;
}

// Every value follows from the row index alone, so the same count gives the same table on each
// run. Rows differ in which columns are null, which exercises the omission of nulls.
DsTable SampleOrderItems(int rows) {
  auto col = [](const char* name, const char* type, int size = 0, int precision = 0,
                int scale = 0) {
    DsColumn c = Col(name, type, size);
    c.precision = precision;
    c.scale = scale;
    return c;
  };
  DsTable t{"memPedidoItens",
            {col("ITM_COD", "dtInt32"), col("PED_COD", "dtWideString", 20),
             col("PRO_COD", "dtInt32"), col("PRO_DES", "dtWideString", 80),
             col("UNI_COD", "dtWideString", 6), col("ITM_QTD", "dtFmtBCD", 0, 15, 3),
             col("ITM_PRECO", "dtFmtBCD", 0, 15, 4), col("ITM_DESCONTO", "dtFmtBCD", 0, 15, 2),
             col("ITM_TOTAL", "dtFmtBCD", 0, 15, 2), col("ITM_OBS", "dtWideMemo"),
             col("TAB_COD", "dtInt32"), col("VDD_COD", "dtInt32"), col("CLI_COD", "dtInt32"),
             col("ITM_DTINC", "dtDateTime"), col("ITM_BRINDE", "dtBoolean"),
             col("ITM_PESO", "dtDouble"), col("ITM_LOTE", "dtAnsiString", 20),
             col("ITM_COMISSAO", "dtFmtBCD", 0, 15, 2), col("ITM_SEQ", "dtInt16"),
             col("ITM_STATUS", "dtAnsiString", 1)},
            {}};
  for (int i = 0; i < rows; ++i) {
    const bool discount = i % 5 == 0;
    // The 20 values must stay in the order of the 20 columns above, since they are matched by
    // position. Twelve rows in succession share an order: rows 0 to 11 get T-100000 and row 12
    // gets T-100001. Row 0 has a discount and a note but no weight.
    t.rows.push_back(Inserted(
        {int64_t{i + 1}, std::string("T-") + std::to_string(100000 + i / 12), int64_t{4000 + i % 900},
         std::string("Shampoo Hidratação Intensa ") + std::to_string(i % 900) + " 300 ml",
         std::string("UN"), DsDecimal{std::to_string(1 + i % 6) + ".000"}, DsDecimal{"18.9000"},
         discount ? DsValue{DsDecimal{"1.89"}} : kDsNull,
         DsDecimal{std::to_string(18 * (1 + i % 6)) + ".90"},
         i % 17 == 0 ? DsValue{std::string("entregar junto com o pedido anterior")} : kDsNull,
         int64_t{3}, int64_t{27}, int64_t{10000 + i / 12}, DsDateTime{2024, 2, 1 + i % 28, 9, 30},
         false, i % 3 == 0 ? kDsNull : DsValue{0.3}, kDsNull, DsDecimal{"0.95"},
         int64_t{1 + i % 12}, std::string("A")}));
  }
  return t;
}

std::string WriteBinaryStream(const DsManager& manager, const BinaryOptions& options) {
  return BinaryWriter(options).Write(manager);
}

// Each call uses a new writer, because JsonWriter::Write appends to its string and does not clear
// it first.
std::string WriteJsonStream(const DsManager& manager, const JsonOptions& options) {
  return JsonWriter(options).Write(manager);
}

}  // namespace orvane::test
