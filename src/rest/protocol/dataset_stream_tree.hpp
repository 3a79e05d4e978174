// The object tree that both dataset stream forms carry (manager, tables, columns, rows, row
// versions, journal), walked once over a format's element source, and the table it fills.
// Internal to the stream readers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/table.hpp"
#include "rest/protocol/dataset_stream.hpp"

namespace orvane::rest::stream {

// Every name the tree uses: objects, properties and the enumeration values that matter. The
// data types and the row states keep their stored spelling.
// clang-format off
#define ORVANE_STREAM_NAMES(X)                                                                   \
  X(Manager) X(TableList) X(Table) X(ColumnList) X(Column) X(ConstraintList)                     \
  X(UniqueConstraint) X(ForeignKeyConstraint) X(CheckConstraint) X(ViewList) X(View)             \
  X(ViewMechList) X(MechSort) X(MechRowState) X(MechRange) X(MechDistinct) X(MechFilter)         \
  X(MechDetails) X(MechMaster) X(AggregateList) X(Aggregate) X(RelationList) X(Relation)         \
  X(RowList) X(TableRowList) X(Row) X(DatSRow) X(Exception) X(DBErrors) X(Original) X(Current)   \
  X(Proposed) X(UpdatesJournal) X(Changes) X(Change) X(FDBS) X(Version) X(Name)                  \
  X(CaseSensitive) X(EnforceConstraints) X(Locale) X(UpdatesRegistry) X(Round2Scale)             \
  X(CheckPrecision) X(StrsTrim2Len) X(CheckNotNull) X(CheckReadOnly) X(SourceName) X(SourceID)   \
  X(TabID) X(MinimumCapacity) X(Nested) X(InlineDataSize) X(DataType) X(Precision) X(Scale)      \
  X(Size) X(Searchable) X(AllowNull) X(FixedLen) X(BlobData) X(ReadOnly) X(AutoInc) X(RowID)     \
  X(Default) X(RowVersion) X(Internal) X(Calculated) X(Volatile) X(Unnamed) X(Virtual) X(Base)   \
  X(Expr) X(AutoIncrement) X(AutoIncrementSeed) X(AutoIncrementStep) X(Caption) X(Expression)    \
  X(OAllowNull) X(OUnique) X(OReadOnly) X(OInUpdate) X(OInWhere) X(OInKey) X(OAfterInsChanged)   \
  X(OAfterUpdChanged) X(OriginName) X(OriginTabName) X(OriginColName) X(SourceDataType)          \
  X(SourcePrecision) X(SourceScale) X(SourceSize) X(SourceDataTypeName) X(SourceDirectory)       \
  X(SourceGenerator) X(Enforce) X(Rely) X(CheckTime) X(Message) X(ColumnNames) X(NoCase)         \
  X(NullFirst) X(DescNullLast) X(Descending) X(Unique) X(Primary) X(NoSymbols)                   \
  X(RelatedColumnNames) X(RelatedTableName) X(DeleteRule) X(InsertRule) X(UpdateRule)            \
  X(AcceptRejectRule) X(FieldValueRequired) X(ParentMessage) X(Active) X(SourceView) X(Locator)  \
  X(GroupingLevel) X(ChildTable) X(ChildKeyConstraint) X(ChildColumnNames) X(ParentTable)        \
  X(ParentKeyConstraint) X(ParentColumnNames) X(RowState) X(RowPriorState) X(FDCode)             \
  X(FDObjName) X(SavePoint) X(ChangeNumber) X(dtUnknown) X(dtBoolean) X(dtSByte) X(dtInt16)      \
  X(dtInt32) X(dtInt64) X(dtByte) X(dtUInt16) X(dtUInt32) X(dtUInt64) X(dtSingle) X(dtDouble)   \
  X(dtExtended) X(dtCurrency) X(dtBCD) X(dtFmtBCD) X(dtDateTime) X(dtTime) X(dtDate)             \
  X(dtDateTimeStamp) X(dtTimeIntervalFull) X(dtTimeIntervalYM) X(dtTimeIntervalDS)               \
  X(dtAnsiString) X(dtWideString) X(dtByteString) X(dtBlob) X(dtMemo) X(dtWideMemo) X(dtXML)    \
  X(dtHBlob) X(dtHMemo) X(dtWideHMemo) X(dtHBFile) X(dtRowSetRef) X(dtCursorRef) X(dtRowRef)    \
  X(dtArrayRef) X(dtParentRowRef) X(dtObject) X(dtGUID) X(rsInitializing) X(rsDetached)          \
  X(rsInserted) X(rsDeleted) X(rsModified) X(rsUnchanged) X(rsEditing) X(rsCalculating)          \
  X(rsChecking) X(rsDestroying) X(rsForceWrite) X(rsImportingCurent) X(rsImportingOriginal)      \
  X(rsImportingProposed)
// clang-format on

enum class Nm : uint16_t {
  kUnknown,
#define ORVANE_STREAM_ENUM(n) n,
  ORVANE_STREAM_NAMES(ORVANE_STREAM_ENUM)
#undef ORVANE_STREAM_ENUM
};

std::string_view NameText(Nm n);
// The name with this spelling, compared without regard to ASCII case; kUnknown otherwise.
Nm LookupName(std::string_view text);
// An enumeration value stored without its two-letter prefix ("Int32", "Deleted") or with it.
Nm LookupEnumValue(Nm property, std::string_view text);
inline bool IsDataType(Nm n) {
  return n >= Nm::dtUnknown && n <= Nm::dtGUID;
}

// --- properties ---

enum class PropKind : uint8_t {
  kBoolean,
  kInteger,
  kLongWord,
  kInt64,
  kFloat,
  kDate,
  kString,
  kAnsiString,
  kEnum
};
struct PropSpec {
  Nm name;
  PropKind kind;
};
struct PropValue {
  bool b = false;
  int64_t i = 0;
  double d = 0;
  std::string s;
  Nm e = Nm::kUnknown;
};

// --- failures ---

[[noreturn]] void FailBinary();
[[noreturn]] void FailObject(Nm expected);  // Nm::kUnknown names no object: "<unknown>"
[[noreturn]] void FailJson(size_t position);

// --- values ---

constexpr int64_t kDayMs = 86400000;
// Days from 0001-01-01 to 1970-01-01, counting 0001-01-01 as day 1.
constexpr int64_t kEpochDayFrom0001 = 719163;
// Days from 1899-12-30 (day 0 of the date-time scale, where times of day live) to 1970-01-01.
constexpr int64_t kDelphiEpochDays = 25569;

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);  // relative to 1970-01-01
bool ValidDate(int year, int month, int day);
void AppendUtf16LeAsUtf8(std::string& out, std::string_view utf16le);
// The registry form of a 16-byte binary GUID, braces included.
std::string GuidText(std::string_view bytes16);
// Exact decimal text of ten-thousandths: "-12.5000".
std::string CurrencyText(int64_t ten_thousandths);
// Exact decimal text of a packed decimal (precision, sign-and-scale, digits); false when the
// digits do not fit or are not decimal.
bool BcdText(uint8_t precision, uint8_t sign_scale, std::string_view digits, std::string& out);

// One column as the rows need it: its data type, the pass its values are stored in, and the
// name the rows of some forms refer to it by.
struct ColumnShape {
  Nm type = Nm::dtUnknown;
  uint8_t pass = 0;  // 0: never stored, 1: plain values, 2: parent-row references, 3: large
  std::string name;
};
using TableShape = std::vector<ColumnShape>;
uint8_t ValuePass(Nm type, unsigned version);

// The visible version of the row being read: a slot per column, valid when its generation is
// the version's. Texts and bytes refer to the stream (which outlives the load) or to `own`.
class RowBuffer {
 public:
  struct Slot {
    uint64_t gen = 0;
    db::CellKind kind = db::CellKind::kNull;
    bool owned = false;  // the slice is `own`, not `view`
    int64_t i = 0;
    double d = 0;
    std::string_view view;
    std::string own;
    std::string_view Slice() const { return owned ? std::string_view(own) : view; }
  };
  void Resize(size_t columns) { slots_.assign(columns, Slot{}); }
  uint64_t BeginVersion() { return ++gen_; }
  Slot& Take(size_t column) {
    Slot& s = slots_[column];
    s.gen = gen_;
    return s;
  }
  const Slot& At(size_t column) const { return slots_[column]; }
  size_t Size() const { return slots_.size(); }

 private:
  std::vector<Slot> slots_;
  uint64_t gen_ = 0;
};

inline void SetInt(RowBuffer::Slot& s, int64_t v) {
  s.kind = db::CellKind::kInt;
  s.i = v;
}
inline void SetFloat(RowBuffer::Slot& s, double v) {
  s.kind = db::CellKind::kFloat;
  s.d = v;
}
inline void SetBool(RowBuffer::Slot& s, bool v) {
  s.kind = db::CellKind::kBool;
  s.i = v ? 1 : 0;
}
inline void SetDateTime(RowBuffer::Slot& s, int64_t epoch_ms) {
  s.kind = db::CellKind::kDateTime;
  s.i = epoch_ms;
}
inline void SetSlice(RowBuffer::Slot& s, db::CellKind kind, std::string_view v) {
  s.kind = kind;
  s.owned = false;
  s.view = v;
}
// The slice is whatever `own` holds once the caller has filled it.
inline std::string& OwnSlice(RowBuffer::Slot& s, db::CellKind kind) {
  s.kind = kind;
  s.owned = true;
  s.own.clear();
  return s.own;
}

// The table being filled. Its storage and the columns read (of every table in the stream) stay
// within a number of bytes proportional to the stream's size, so a short stream cannot make
// the load allocate without limit.
class TableBuilder {
 public:
  explicit TableBuilder(size_t stream_size);
  // Counts a column read with a name of `name_bytes` against the bound; false when it is past.
  bool TakeColumn(size_t name_bytes);
  void SetColumns(std::vector<db::Column> columns);
  RowBuffer& Row() { return row_; }
  // Appends the row whose visible version is `gen` (0: no version, every column null); false
  // when the table would outgrow its bound.
  bool AppendRow(uint64_t gen);
  db::Table TakeTable() { return std::move(table_); }

 private:
  db::Table table_;
  RowBuffer row_;
  size_t budget_;
  size_t columns_bytes_ = 0;  // of the columns taken
};

// Column metadata of the table from the stored column properties.
db::Column MakeColumn(std::string name, Nm type, int size, int precision, int scale,
                      bool allow_null, bool fixed_len, bool read_only, bool auto_inc, bool in_key);

// --- the tree ---

// Reads the tree from a source of elements. A source offers (names are compared without regard
// to case):
//   bool TryBeginObject(Nm) / void BeginObject(Nm)   the next object, if it is the one named
//   Nm TryBeginObjectOf(list) (kUnknown: none)         one of several objects
//   bool TryBeginAnyObject()                           an object of any name
//   void EndObject(Nm)                                 the end of the current object
//   bool Property(const PropSpec&, PropValue&)        the property if it comes next
//   void PrepareRows(const TableShape&)                before the rows of a table
//   void ReadVersion(const TableShape&, RowBuffer*)    the values of a row version (null: skip)
//   unsigned Version() const                           the stream's version
//   [[noreturn]] void Invalid()                        the form's own "invalid" failure
template <class Source>
class TreeReader {
 public:
  TreeReader(Source& source, TableBuilder& builder) : s_(source), b_(builder) {}

  void ReadManager() {
    s_.BeginObject(Nm::Manager);
    static constexpr PropSpec kProps[] = {{Nm::Name, PropKind::kString},
                                          {Nm::CaseSensitive, PropKind::kBoolean},
                                          {Nm::EnforceConstraints, PropKind::kBoolean},
                                          {Nm::Locale, PropKind::kLongWord},
                                          {Nm::UpdatesRegistry, PropKind::kBoolean},
                                          {Nm::Round2Scale, PropKind::kBoolean},
                                          {Nm::CheckPrecision, PropKind::kBoolean},
                                          {Nm::StrsTrim2Len, PropKind::kBoolean},
                                          {Nm::CheckNotNull, PropKind::kBoolean},
                                          {Nm::CheckReadOnly, PropKind::kBoolean}};
    Props(kProps);
    s_.BeginObject(Nm::TableList);
    bool first = true;
    while (s_.TryBeginObject(Nm::Table)) {
      ReadTable(first);
      first = false;
    }
    s_.EndObject(Nm::TableList);
    if (s_.TryBeginObject(Nm::RelationList)) ReadRelations();
    // Present when UpdatesRegistry is on; read whenever it is there.
    if (s_.TryBeginObject(Nm::UpdatesJournal)) ReadJournal();
    s_.EndObject(Nm::Manager);
  }

 private:
  template <size_t N>
  void Props(const PropSpec (&specs)[N]) {
    for (const PropSpec& p : specs) s_.Property(p, v_);
  }

  void ReadTable(bool load) {
    static constexpr PropSpec kProps[] = {{Nm::Name, PropKind::kString},
                                          {Nm::SourceName, PropKind::kString},
                                          {Nm::SourceID, PropKind::kInteger},
                                          {Nm::TabID, PropKind::kInteger},
                                          {Nm::CaseSensitive, PropKind::kBoolean},
                                          {Nm::EnforceConstraints, PropKind::kBoolean},
                                          {Nm::Locale, PropKind::kLongWord},
                                          {Nm::MinimumCapacity, PropKind::kInteger},
                                          {Nm::Nested, PropKind::kBoolean},
                                          {Nm::Round2Scale, PropKind::kBoolean},
                                          {Nm::CheckPrecision, PropKind::kBoolean},
                                          {Nm::StrsTrim2Len, PropKind::kBoolean},
                                          {Nm::CheckNotNull, PropKind::kBoolean},
                                          {Nm::CheckReadOnly, PropKind::kBoolean},
                                          {Nm::InlineDataSize, PropKind::kInteger}};
    Props(kProps);

    TableShape shape;
    std::vector<db::Column> columns;
    s_.BeginObject(Nm::ColumnList);
    // Older streams keep InlineDataSize here.
    s_.Property({Nm::InlineDataSize, PropKind::kInteger}, v_);
    while (s_.TryBeginObject(Nm::Column)) ReadColumn(shape, columns);
    s_.EndObject(Nm::ColumnList);

    if (s_.TryBeginObject(Nm::ConstraintList)) ReadConstraints();
    if (s_.TryBeginObject(Nm::ViewList)) ReadViews();

    if (load) b_.SetColumns(std::move(columns));
    s_.PrepareRows(shape);
    if (s_.TryBeginObjectOf({Nm::RowList, Nm::TableRowList}) == Nm::kUnknown)
      s_.BeginObject(Nm::RowList);  // fails with the name of the object expected
    for (;;) {
      Nm row = s_.TryBeginObjectOf({Nm::Row, Nm::DatSRow});
      if (row == Nm::kUnknown) break;
      ReadRow(shape, load, row);
    }
    s_.EndObject(Nm::RowList);
    if (s_.TryBeginObject(Nm::UpdatesJournal)) ReadJournal();
    s_.EndObject(Nm::Table);
  }

  void ReadColumn(TableShape& shape, std::vector<db::Column>& columns) {
    static constexpr PropSpec kProps[] = {{Nm::Name, PropKind::kString},
                                          {Nm::SourceName, PropKind::kString},
                                          {Nm::SourceID, PropKind::kInteger},
                                          {Nm::DataType, PropKind::kEnum},
                                          {Nm::Precision, PropKind::kInteger},
                                          {Nm::Scale, PropKind::kInteger},
                                          {Nm::Size, PropKind::kInteger},
                                          {Nm::Searchable, PropKind::kBoolean},
                                          {Nm::AllowNull, PropKind::kBoolean},
                                          {Nm::FixedLen, PropKind::kBoolean},
                                          {Nm::BlobData, PropKind::kBoolean},
                                          {Nm::ReadOnly, PropKind::kBoolean},
                                          {Nm::AutoInc, PropKind::kBoolean},
                                          {Nm::RowID, PropKind::kBoolean},
                                          {Nm::Default, PropKind::kBoolean},
                                          {Nm::RowVersion, PropKind::kBoolean},
                                          {Nm::Internal, PropKind::kBoolean},
                                          {Nm::Calculated, PropKind::kBoolean},
                                          {Nm::Volatile, PropKind::kBoolean},
                                          {Nm::Unnamed, PropKind::kBoolean},
                                          {Nm::Virtual, PropKind::kBoolean},
                                          {Nm::Base, PropKind::kBoolean},
                                          {Nm::Expr, PropKind::kBoolean},
                                          {Nm::AutoIncrement, PropKind::kBoolean},
                                          {Nm::AutoIncrementSeed, PropKind::kInteger},
                                          {Nm::AutoIncrementStep, PropKind::kInteger},
                                          {Nm::Caption, PropKind::kString},
                                          {Nm::Expression, PropKind::kString},
                                          {Nm::OAllowNull, PropKind::kBoolean},
                                          {Nm::OUnique, PropKind::kBoolean},
                                          {Nm::OReadOnly, PropKind::kBoolean},
                                          {Nm::OInUpdate, PropKind::kBoolean},
                                          {Nm::OInWhere, PropKind::kBoolean},
                                          {Nm::OInKey, PropKind::kBoolean},
                                          {Nm::OAfterInsChanged, PropKind::kBoolean},
                                          {Nm::OAfterUpdChanged, PropKind::kBoolean},
                                          {Nm::OriginName, PropKind::kString},
                                          {Nm::OriginTabName, PropKind::kString},
                                          {Nm::OriginColName, PropKind::kString},
                                          {Nm::SourceDataType, PropKind::kEnum},
                                          {Nm::SourcePrecision, PropKind::kInteger},
                                          {Nm::SourceScale, PropKind::kInteger},
                                          {Nm::SourceSize, PropKind::kInteger},
                                          {Nm::SourceDataTypeName, PropKind::kString},
                                          {Nm::SourceDirectory, PropKind::kString},
                                          {Nm::SourceGenerator, PropKind::kString}};
    std::string name = "Column";
    Nm type = Nm::dtUnknown;
    int precision = 0, scale = 0, size = 0;
    bool allow_null = false, fixed_len = false, read_only = false, auto_inc = false;
    bool auto_increment = false, in_key = false;
    for (const PropSpec& p : kProps) {
      if (!s_.Property(p, v_)) continue;
      switch (p.name) {
        case Nm::Name:
          if (!v_.s.empty()) name = std::move(v_.s);
          break;
        case Nm::DataType:
          type = IsDataType(v_.e) ? v_.e : Nm::dtUnknown;
          break;
        case Nm::Precision:
          precision = Narrow(v_.i);
          break;
        case Nm::Scale:
          scale = Narrow(v_.i);
          break;
        case Nm::Size:
          size = Narrow(v_.i);
          break;
        case Nm::AllowNull:
          allow_null = v_.b;
          break;
        case Nm::FixedLen:
          fixed_len = v_.b;
          break;
        case Nm::ReadOnly:
          read_only = v_.b;
          break;
        case Nm::AutoInc:
          auto_inc = v_.b;
          break;
        case Nm::AutoIncrement:
          auto_increment = v_.b;
          break;
        case Nm::OInKey:
          in_key = v_.b;
          break;
        default:
          break;
      }
    }
    s_.EndObject(Nm::Column);
    if (!b_.TakeColumn(name.size())) s_.Invalid();
    shape.push_back({type, ValuePass(type, s_.Version()), name});
    columns.push_back(MakeColumn(std::move(name), type, size, precision, scale, allow_null,
                                 fixed_len, read_only, auto_inc || auto_increment, in_key));
  }

  static int Narrow(int64_t v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
  }

  void ReadConstraints() {
    s_.Property({Nm::Enforce, PropKind::kBoolean}, v_);  // older streams
    static constexpr PropSpec kCommon[] = {{Nm::Name, PropKind::kString},
                                           {Nm::Enforce, PropKind::kBoolean},
                                           {Nm::Rely, PropKind::kBoolean},
                                           {Nm::CheckTime, PropKind::kEnum},
                                           {Nm::Message, PropKind::kString}};
    static constexpr PropSpec kUnique[] = {
        {Nm::ColumnNames, PropKind::kString}, {Nm::NoCase, PropKind::kBoolean},
        {Nm::NullFirst, PropKind::kBoolean},  {Nm::DescNullLast, PropKind::kBoolean},
        {Nm::Descending, PropKind::kBoolean}, {Nm::Unique, PropKind::kBoolean},
        {Nm::Primary, PropKind::kBoolean},    {Nm::NoSymbols, PropKind::kBoolean}};
    static constexpr PropSpec kForeign[] = {
        {Nm::ColumnNames, PropKind::kString},      {Nm::RelatedColumnNames, PropKind::kString},
        {Nm::RelatedTableName, PropKind::kString}, {Nm::DeleteRule, PropKind::kEnum},
        {Nm::InsertRule, PropKind::kEnum},         {Nm::UpdateRule, PropKind::kEnum},
        {Nm::AcceptRejectRule, PropKind::kEnum},   {Nm::FieldValueRequired, PropKind::kBoolean},
        {Nm::ParentMessage, PropKind::kString}};
    static constexpr PropSpec kCheck[] = {{Nm::Expression, PropKind::kString}};
    for (;;) {
      Nm kind = s_.TryBeginObjectOf(
          {Nm::UniqueConstraint, Nm::ForeignKeyConstraint, Nm::CheckConstraint});
      if (kind == Nm::kUnknown) break;
      Props(kCommon);
      if (kind == Nm::UniqueConstraint) Props(kUnique);
      if (kind == Nm::ForeignKeyConstraint) Props(kForeign);
      if (kind == Nm::CheckConstraint) Props(kCheck);
      s_.EndObject(kind);
    }
    s_.EndObject(Nm::ConstraintList);
  }

  void ReadViews() {
    static constexpr PropSpec kView[] = {{Nm::Name, PropKind::kString},
                                         {Nm::Active, PropKind::kBoolean},
                                         {Nm::SourceView, PropKind::kString}};
    static constexpr PropSpec kMech[] = {{Nm::Active, PropKind::kBoolean},
                                         {Nm::Locator, PropKind::kBoolean}};
    static constexpr PropSpec kAggregate[] = {{Nm::Name, PropKind::kString},
                                              {Nm::Active, PropKind::kBoolean},
                                              {Nm::Expression, PropKind::kString},
                                              {Nm::GroupingLevel, PropKind::kInteger}};
    while (s_.TryBeginObject(Nm::View)) {
      Props(kView);
      if (s_.TryBeginObject(Nm::ViewMechList)) {
        for (;;) {
          Nm mech =
              s_.TryBeginObjectOf({Nm::MechSort, Nm::MechRowState, Nm::MechRange, Nm::MechDistinct,
                                   Nm::MechFilter, Nm::MechDetails, Nm::MechMaster});
          if (mech == Nm::kUnknown) break;
          Props(kMech);
          s_.EndObject(mech);
        }
        s_.EndObject(Nm::ViewMechList);
      }
      if (s_.TryBeginObject(Nm::AggregateList)) {
        while (s_.TryBeginObject(Nm::Aggregate)) {
          Props(kAggregate);
          s_.EndObject(Nm::Aggregate);
        }
        s_.EndObject(Nm::AggregateList);
      }
      s_.EndObject(Nm::View);
    }
    s_.EndObject(Nm::ViewList);
  }

  void ReadRelations() {
    static constexpr PropSpec kProps[] = {{Nm::Name, PropKind::kString},
                                          {Nm::ChildTable, PropKind::kString},
                                          {Nm::ChildKeyConstraint, PropKind::kString},
                                          {Nm::ChildColumnNames, PropKind::kString},
                                          {Nm::Nested, PropKind::kBoolean},
                                          {Nm::ParentTable, PropKind::kString},
                                          {Nm::ParentKeyConstraint, PropKind::kString},
                                          {Nm::ParentColumnNames, PropKind::kString}};
    while (s_.TryBeginObject(Nm::Relation)) {
      Props(kProps);
      s_.EndObject(Nm::Relation);
    }
    s_.EndObject(Nm::RelationList);
  }

  void ReadJournal() {
    static constexpr PropSpec kChange[] = {{Nm::TabID, PropKind::kInteger},
                                           {Nm::RowID, PropKind::kLongWord},
                                           {Nm::ChangeNumber, PropKind::kLongWord}};
    s_.Property({Nm::SavePoint, PropKind::kLongWord}, v_);
    auto changes = [&] {
      while (s_.TryBeginObject(Nm::Change)) {
        Props(kChange);
        s_.EndObject(Nm::Change);
      }
    };
    // Newer streams wrap the changes in a Changes object, older ones hold them directly.
    if (s_.TryBeginObject(Nm::Changes)) {
      changes();
      s_.EndObject(Nm::Changes);
    }
    changes();
    s_.EndObject(Nm::UpdatesJournal);
  }

  void ReadRow(const TableShape& shape, bool load, Nm name) {
    static constexpr PropSpec kRowID = {Nm::RowID, PropKind::kLongWord};
    static constexpr PropSpec kState = {Nm::RowState, PropKind::kEnum};
    static constexpr PropSpec kPrior = {Nm::RowPriorState, PropKind::kEnum};
    s_.Property(kRowID, v_);
    Nm state = s_.Property(kState, v_) ? v_.e : Nm::rsUnchanged;
    s_.Property(kPrior, v_);
    if (s_.TryBeginObject(Nm::Exception)) ReadException();

    bool visible = load && state != Nm::rsDeleted;
    RowBuffer* row = visible ? &b_.Row() : nullptr;
    uint64_t gen = 0;
    if (s_.TryBeginObject(Nm::Original)) {
      if (row) gen = row->BeginVersion();
      s_.ReadVersion(shape, row);
      s_.EndObject(Nm::Original);
    }
    if (s_.TryBeginObject(Nm::Current)) {
      if (row) gen = row->BeginVersion();
      s_.ReadVersion(shape, row);
      s_.EndObject(Nm::Current);
    }
    if (s_.TryBeginObject(Nm::Proposed)) {
      s_.ReadVersion(shape, nullptr);
      s_.EndObject(Nm::Proposed);
    }
    s_.EndObject(name);
    if (visible && !b_.AppendRow(gen)) s_.Invalid();
  }

  void ReadException() {
    static constexpr PropSpec kError[] = {{Nm::FDCode, PropKind::kInteger},
                                          {Nm::Message, PropKind::kString},
                                          {Nm::FDObjName, PropKind::kString}};
    if (s_.TryBeginAnyObject()) {
      Props(kError);
      // The inner layout of a database error's list is not stored in a form this reader
      // knows; an empty one is accepted.
      if (s_.TryBeginObject(Nm::DBErrors)) s_.EndObject(Nm::DBErrors);
      s_.EndObject(Nm::kUnknown);
    }
    s_.EndObject(Nm::Exception);
  }

  Source& s_;
  TableBuilder& b_;
  PropValue v_;
};

}  // namespace orvane::rest::stream
