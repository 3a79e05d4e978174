// Dataset streams the app uploads, in both stored forms: what the table gets from them, the
// forms older writers left, and streams that are short, lying or malformed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dataset_stream_writer.hpp"
#include "db/table.hpp"
#include "rest/protocol/dataset_stream.hpp"

namespace orvane::test {
namespace {

using namespace std::string_literals;
using db::CellKind;
using db::FieldType;
using rest::DatasetStreamError;

enum class Form { kBinary, kJson };

// Lets one test body write the same tables in whichever form it runs for.
std::string Write(const DsManager& m, Form form) {
  return form == Form::kBinary ? WriteBinaryStream(m) : WriteJsonStream(m);
}

// The form is not passed on, so the loader has to tell it from the bytes. A load error leaves here
// as an exception and fails the calling test.
db::Table Load(std::string_view bytes) {
  db::Table t;
  rest::LoadDatasetStream(bytes, t);
  return t;
}

// The text of a load that must fail; the table it was loading into must be left empty.
std::string Failure(std::string_view bytes,
                    void (*load)(std::string_view, db::Table&) = rest::LoadDatasetStream) {
  // Starts with a column and a row, so the zero columns expected after the failure can only come
  // from the load clearing them.
  db::Table t;
  t.AddColumn({"OLD", FieldType::ftInteger});
  t.AppendInt(1);
  try {
    load(bytes, t);
  } catch (const DatasetStreamError& e) {
    EXPECT_EQ(t.ColumnCount(), 0);
    return e.what();
  }
  // Reached when nothing was thrown. The empty text returned then differs from any message the
  // caller expects, so that comparison fails as well.
  ADD_FAILURE() << "the stream loaded";
  return {};
}

// Precision and scale are not set here; decimal columns that need them get them from the caller.
DsColumn Col(std::string name, std::string type, int size = 0) {
  DsColumn c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.size = size;
  return c;
}

std::string Numbered(size_t k) {
  std::string name = "C";
  name += std::to_string(k);
  return name;
}

// Every cell as text, null as "<null>", for comparing whole tables.
std::vector<std::string> Cells(const db::Table& t) {
  // Column names and types come first, then the cells row by row, so two tables compare equal only
  // if their headings agree too. Column sizes are not part of the result.
  std::vector<std::string> out;
  for (const auto& c : t.Columns())
    out.push_back(c.name + ":" + std::string(FieldTypeName(c.type)));
  for (size_t r = 0; r < t.RowCount(); ++r)
    for (int c = 0; c < t.ColumnCount(); ++c)
      out.push_back(t.IsNull(r, c) ? "<null>" : t.AsText(r, c));
  return out;
}

// The dictionary of a binary stream, for names in ASCII.
std::vector<std::string> Dictionary(const std::string& s) {
  // Bytes 8 to 11 of the header hold the offset of the dictionary, which runs to the end of the
  // stream. An entry's index in the result is the number by which the body refers to that name.
  uint32_t at;
  std::memcpy(&at, s.data() + 8, 4);
  std::vector<std::string> names;
  while (at < s.size()) {
    uint16_t n;
    std::memcpy(&n, s.data() + at, 2);
    std::string name;
    // Takes the low byte of each two-byte character, which is enough for ASCII.
    for (size_t k = 0; k < n; k += 2) name += s[at + 2 + k];
    names.push_back(name);
    // n counts bytes, not characters: "Name" has n = 8, and the next entry starts 10 bytes on.
    at += 2 + n;
  }
  return names;
}

// Each TEST_P on this class runs once for the binary and once for the JSON form, so its
// expectations must hold for both or ask GetParam.
class DatasetStream : public ::testing::TestWithParam<Form> {};
INSTANTIATE_TEST_SUITE_P(Forms, DatasetStream, ::testing::Values(Form::kBinary, Form::kJson),
                         [](const auto& i) {
                           return i.param == Form::kBinary ? "Binary" : "Json";
                         });

// The lookup of "ped_cod" finds PED_COD, so column names match without regard to case.
TEST_P(DatasetStream, OrderHeadersLoadInStoredOrder) {
  DsTable t{"memPedido",
            {Col("PED_COD", "dtWideString", 20), Col("VDD_COD", "dtInt32")},
            {Unchanged({"T-0001"s, int64_t{7}}), Unchanged({"T-0002"s, int64_t{8}})}};
  db::Table out = Load(Write({{t}}, GetParam()));
  ASSERT_EQ(out.RowCount(), 2u);
  EXPECT_EQ(out.ColumnIndex("ped_cod"), 0);
  EXPECT_EQ(out.Columns()[0].type, FieldType::ftWideString);
  EXPECT_EQ(out.Columns()[0].size, 20);
  EXPECT_EQ(out.Columns()[1].type, FieldType::ftInteger);
  EXPECT_EQ(out.AsText(0, 0), "T-0001");
  EXPECT_EQ(out.AsInt(0, 1), 7);
  EXPECT_EQ(out.AsText(1, 0), "T-0002");
  EXPECT_EQ(out.AsInt(1, 1), 8);
}

// Row states, versions, errors, and everything around the first table that is read past:
// constraints, views, journals, a second table and a relation.
TEST_P(DatasetStream, VisibleRowsShowTheirLatestValues) {
  // Holds three versions of one row: "A" as first stored, "B" as modified and "C" as proposed. The
  // load must show "B".
  DsRow edited = Modified({int64_t{6}, "A"s, kDsNull}, {int64_t{6}, "B"s, kDsNull});
  edited.proposed = std::vector<DsValue>{int64_t{6}, "C"s, kDsNull};
  edited.error = DsError{"EFDDBEngineException", 1234, "Violação de chave", "PK_X"};
  DsTable t{"memCliente",
            {Col("ID", "dtInt32"), Col("NOME", "dtWideString", 40), Col("OBS", "dtWideMemo")},
            {Unchanged({int64_t{1}, "Ana"s, "x"s}), Inserted({int64_t{2}, "Bia"s, kDsNull}),
             Modified({int64_t{3}, "Antes"s, "o"s}, {int64_t{3}, "Depois"s, kDsNull}),
             Deleted({int64_t{4}, "Apagado"s, kDsNull}), Unchanged({int64_t{5}, kDsNull, "só"s}),
             edited}};
  t.constraints = t.view = t.journal = true;
  // Its row with the value 9 must not turn up in the result, since only the first table is loaded.
  DsTable other{"Outra", {Col("X", "dtInt16")}, {Inserted({int64_t{9}})}};
  DsManager m{{t, other}};
  m.journal = m.relation = true;

  db::Table out = Load(Write(m, GetParam()));
  // Row 4 is missing because it is deleted. Row 3 shows the modified values, where a null replaces
  // the former "o" instead of letting it show through.
  EXPECT_EQ(Cells(out),
            (std::vector<std::string>{"ID:ftInteger", "NOME:ftWideString", "OBS:ftWideMemo",  //
                                      "1", "Ana", "x",                                        //
                                      "2", "Bia", "<null>",                                   //
                                      "3", "Depois", "<null>",                                //
                                      "5", "<null>", "só",                                    //
                                      "6", "B", "<null>"}));
}

// The type and value go into the writer; the other three members are what the loaded column and
// cell must show.
struct TypeCase {
  const char* type;
  DsValue value;
  FieldType field;
  CellKind kind;
  std::string text;  // the cell's AsText
};

// One column per data type, large-object columns first so that the order of the passes
// differs from the column order; a second row of nulls.
TEST_P(DatasetStream, EveryDataTypeReadsBack) {
  // The first three groups of a GUID are stored low byte first, so the bytes 01 23 45 67 read as
  // 67452301 in the expected text, while the last eight bytes keep their order.
  const std::string guid = "\x01\x23\x45\x67\x89\xAB\xCD\xEF\x01\x23\x45\x67\x89\xAB\xCD\xEF"s;
  const std::vector<TypeCase> cases = {
      {"dtBlob", DsBytes{"\x00\xFF\x01"s}, FieldType::ftBlob, CellKind::kBytes, "\x00\xFF\x01"s},
      {"dtBoolean", true, FieldType::ftBoolean, CellKind::kBool, "True"},
      {"dtSByte", int64_t{-5}, FieldType::ftShortint, CellKind::kInt, "-5"},
      {"dtByte", int64_t{200}, FieldType::ftByte, CellKind::kInt, "200"},
      {"dtInt16", int64_t{-300}, FieldType::ftSmallint, CellKind::kInt, "-300"},
      {"dtUInt16", int64_t{60000}, FieldType::ftWord, CellKind::kInt, "60000"},
      {"dtInt32", int64_t{-70000}, FieldType::ftInteger, CellKind::kInt, "-70000"},
      {"dtUInt32", int64_t{4000000000}, FieldType::ftLongWord, CellKind::kInt, "4000000000"},
      {"dtInt64", int64_t{-5000000000000}, FieldType::ftLargeint, CellKind::kInt, "-5000000000000"},
      {"dtUInt64", uint64_t{18446744073709551615u}, FieldType::ftLargeint, CellKind::kDecimal,
       "18446744073709551615"},
      {"dtSingle", 0.5, FieldType::ftSingle, CellKind::kFloat, "0.5"},
      {"dtDouble", 12.25, FieldType::ftFloat, CellKind::kFloat, "12.25"},
      {"dtExtended", -1.5, FieldType::ftExtended, CellKind::kFloat, "-1.5"},
      {"dtCurrency", DsDecimal{"-12.3456"}, FieldType::ftCurrency, CellKind::kDecimal, "-12.3456"},
      {"dtBCD", DsDecimal{"123.45"}, FieldType::ftBCD, CellKind::kDecimal, "123.45"},
      {"dtFmtBCD", DsDecimal{"-0.05"}, FieldType::ftFMTBcd, CellKind::kDecimal, "-0.05"},
      {"dtDateTime", DsDateTime{2024, 2, 7, 15, 30}, FieldType::ftDateTime, CellKind::kDateTime,
       "1707319800000"},
      {"dtDate", DsDateTime{2024, 2, 7}, FieldType::ftDate, CellKind::kDateTime, "1707264000000"},
      // A time of day counts from 1899-12-30.
      {"dtTime", DsDateTime{1899, 12, 30, 10, 30}, FieldType::ftTime, CellKind::kDateTime,
       "-2209123800000"},
      {"dtDateTimeStamp", DsDateTime{2024, 2, 7, 15, 30}, FieldType::ftTimeStamp,
       CellKind::kDateTime, "1707319800000"},
      {"dtAnsiString", "Pão de açúcar"s, FieldType::ftString, CellKind::kText, "Pão de açúcar"},
      {"dtWideString", "São Paulo 😀"s, FieldType::ftWideString, CellKind::kText, "São Paulo 😀"},
      {"dtMemo", "linha 1\r\nlinha 2"s, FieldType::ftMemo, CellKind::kText, "linha 1\r\nlinha 2"},
      {"dtWideMemo", "\"aspas\" / barra \\ \x01"s, FieldType::ftWideMemo, CellKind::kText,
       "\"aspas\" / barra \\ \x01"},
      {"dtByteString", DsBytes{"\x01\x02"s}, FieldType::ftVarBytes, CellKind::kBytes, "\x01\x02"s},
      {"dtGUID", DsBytes{guid}, FieldType::ftGuid, CellKind::kText,
       "{67452301-AB89-EFCD-0123-456789ABCDEF}"},
      {"dtParentRowRef", int64_t{7}, FieldType::ftLargeint, CellKind::kInt, "7"},
  };
  DsTable t;
  std::vector<DsValue> values, nulls;
  // Column k, named C0, C1 and so on, belongs to case k; the checks below rely on that.
  for (size_t k = 0; k < cases.size(); ++k) {
    t.columns.push_back(Col(Numbered(k), cases[k].type));
    values.push_back(cases[k].value);
    nulls.push_back(kDsNull);
  }
  // The index is the place of dtFmtBCD in the list of cases, so a case added before it moves both
  // this and the size checks at the end.
  t.columns[15].precision = 5;  // dtFmtBCD
  t.columns[15].scale = 2;
  t.rows = {Unchanged(values), Unchanged(nulls)};

  db::Table out = Load(Write({{t}}, GetParam()));
  ASSERT_EQ(out.RowCount(), 2u);
  for (size_t k = 0; k < cases.size(); ++k) {
    // Adds the data type to any failure message in this pass, as the column names are just
    // numbers.
    SCOPED_TRACE(cases[k].type);
    const int c = static_cast<int>(k);
    EXPECT_EQ(out.Columns()[k].type, cases[k].field);
    EXPECT_EQ(out.Kind(0, c), cases[k].kind);
    EXPECT_EQ(out.AsText(0, c), cases[k].text);
    EXPECT_TRUE(out.IsNull(1, c));
  }
  EXPECT_EQ(out.Columns()[15].size, 5);  // total digits, then decimal places
  EXPECT_EQ(out.Columns()[15].precision, 2);
}

// The table is called "Table" for the same reason: a name equal to the class name is left out for
// tables too, and a single stored Name would fail the check. The loader then has to fall back on
// the class name, which the lookup of "Column" proves.
TEST_P(DatasetStream, ColumnNamedColumnIsStoredWithoutItsName) {
  DsTable t{"Table", {Col("Column", "dtInt32")}, {Unchanged({int64_t{1}})}};
  std::string s = Write({{t}}, GetParam());
  if (GetParam() == Form::kBinary) {
    std::vector<std::string> names = Dictionary(s);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Name"), 0);
  } else {
    EXPECT_EQ(s.find("\"Name\""), std::string::npos);
  }
  db::Table out = Load(s);
  EXPECT_EQ(out.ColumnIndex("Column"), 0);
  EXPECT_EQ(out.AsInt(0, 0), 1);
}

TEST_P(DatasetStream, RowsOfNullsCannotOutgrowTheStream) {
  DsTable t;
  for (size_t c = 0; c < 2000; ++c) t.columns.push_back(Col(Numbered(c), "dtInt32"));
  // 3,000 rows by 2,000 columns make 6 million null cells, while a row without values takes the
  // stream just a few bytes.
  t.rows.assign(3000, DsRow{});
  std::string message = Failure(Write({{t}}, GetParam()));
  // Compares the first 12 characters because the JSON message goes on with a position, which
  // depends on where the load gave up.
  EXPECT_EQ(message.substr(0, 12), GetParam() == Form::kBinary ? "Invalid bina" : "Invalid JSON");
}

// A table holds at most four bytes of storage a stream byte past a floor of 16 MiB. Rows of nulls
// cost a stream a few bytes each and the table sixteen a cell: these 1.5 million cells (24 MB)
// come in a stream of a few hundred kilobytes and are refused before they are all stored.
TEST_P(DatasetStream, RowsOfNullsAreBoundByTheBytesTheyTake) {
  DsTable t;
  for (size_t c = 0; c < 100; ++c) t.columns.push_back(Col(Numbered(c), "dtInt32"));
  t.rows.assign(15000, DsRow{});
  const std::string s = Write({{t}}, GetParam());
  // Counted as cells, four a stream byte past a million, they would all have been taken.
  ASSERT_LE(t.columns.size() * t.rows.size(), 4 * s.size() + (size_t{1} << 20));
  std::string message = Failure(s);
  EXPECT_EQ(message.substr(0, 12), GetParam() == Form::kBinary ? "Invalid bina" : "Invalid JSON");
}

// A real upload whose table takes more than the floor alone loads whole: its rows take about
// three times their bytes.
TEST_P(DatasetStream, LargeUploadOfOrderItemsLoads) {
  const DsTable items = SampleOrderItems(45000);
  const std::string s = Write({{items}}, GetParam());
  db::Table out = Load(s);
  ASSERT_EQ(out.RowCount(), items.rows.size());
  // Makes sure that the sample really goes past the 16 MiB floor; a smaller one would load without
  // testing the part of the limit that grows with the stream.
  EXPECT_GT(out.StorageBytes(), size_t{16} << 20);
  // Looks at the last row, index 44999, so that damage late in a long load shows.
  EXPECT_EQ(out.AsText(44999, out.ColumnIndex("PRO_DES")), "Shampoo Hidratação Intensa 899 300 ml");
  EXPECT_TRUE(out.IsNull(44999, out.ColumnIndex("ITM_LOTE")));
  EXPECT_EQ(out.AsText(44999, out.ColumnIndex("ITM_TOTAL")), "108.90");
}

// --- binary ---

DsTable Orders() {
  // Shared by the binary and the JSON tests. It has a row in each of the four states, nulls, a
  // memo and dates. P3 is deleted, so three rows load, and P2 shows -2.50 and "revista", its
  // modified values.
  DsColumn total = Col("TOTAL", "dtFmtBCD");
  total.precision = 15;
  total.scale = 2;
  DsTable t{"memPedido",
            {Col("PED_COD", "dtWideString", 20), Col("CLI_COD", "dtInt32"), total,
             Col("PED_NOTAS", "dtMemo"), Col("DT", "dtDate")},
            {Unchanged({"P1"s, int64_t{10}, DsDecimal{"1500.00"}, "nota"s, DsDateTime{2024, 2, 7}}),
             Modified({"P2"s, int64_t{11}, DsDecimal{"1.00"}, kDsNull, kDsNull},
                      {"P2"s, int64_t{11}, DsDecimal{"-2.50"}, "revista"s, kDsNull}),
             Deleted({"P3"s, int64_t{12}, kDsNull, kDsNull, kDsNull}),
             Inserted({"P4"s, kDsNull, DsDecimal{"0.10"}, kDsNull, DsDateTime{2021, 7, 29}})}};
  t.constraints = t.journal = true;
  return t;
}

// In the body the byte 0xFF (255) begins an object and 0xFE (254) ends one, so those two numbers
// cannot stand for names. The fillers push the dictionary past them: entry 253 is still a filler,
// the next two are placeholders, and the table must load as it does without fillers.
TEST(BinaryDatasetStream, DictionaryPast254NamesKeeps254And255Reserved) {
  std::string s = WriteBinaryStream({{Orders()}}, {.filler_names = 300});
  std::vector<std::string> names = Dictionary(s);
  ASSERT_GT(names.size(), 320u);
  EXPECT_EQ(names[254], "<end>");
  EXPECT_EQ(names[255], "<begin>");
  EXPECT_EQ(names[253], "Filler225");
  EXPECT_EQ(Cells(Load(s)), Cells(Load(WriteBinaryStream({{Orders()}}))));
}

TEST(BinaryDatasetStream, OlderVersionsReadAlike) {
  DsManager m{{Orders()}};
  m.journal = true;
  const std::vector<std::string> expected = Cells(Load(WriteBinaryStream(m)));
  // Five headings and three visible rows of five cells. Without this check an empty result would
  // compare equal for all versions and prove nothing.
  ASSERT_EQ(expected.size(), 5u + 3 * 5);
  for (uint16_t version : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
    // Names the version in the failure message, since the cells expected are the same for all of
    // them.
    SCOPED_TRACE(version);
    EXPECT_EQ(Cells(Load(WriteBinaryStream(m, {.version = version}))), expected);
  }
}

// Values as the stored numbers: any non-zero Boolean is true; dates count days from
// 0001-01-01, that day being 1.
TEST(BinaryDatasetStream, StoredNumbersOfBooleansAndDates) {
  // Milliseconds in a day. Day 1 is -62135596800000 ms, or 719162 days before 1970, so day n lies
  // n - 719163 days after it: 738000 - 719163 = 18837.
  constexpr int64_t kDay = 86400000;
  // The raw values are plain numbers, not bool or DsDateTime, so that a case can name the exact
  // number to be stored, such as 0xFFFF for a true.
  struct Case {
    const char* type;
    DsValue raw;
    std::string text;
  } cases[] = {
      {"dtBoolean", int64_t{1}, "True"},
      {"dtBoolean", int64_t{0xFFFF}, "True"},
      {"dtBoolean", int64_t{0}, "False"},
      {"dtDate", int64_t{738000}, std::to_string(18837 * kDay)},  // 2021-07-29
      {"dtDate", int64_t{1}, "-62135596800000"},                  // 0001-01-01
      {"dtDateTime", 738000.0 * kDay + 3600000, std::to_string(18837 * kDay + 3600000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DsTable t{"T", {Col("V", c.type)}, {Unchanged({c.raw})}};
    EXPECT_EQ(Load(WriteBinaryStream({{t}})).AsText(0, 0), c.text);
  }
  // A true written by way of the option must load like the numbers above.
  DsTable flag{"T", {Col("V", "dtBoolean")}, {Unchanged({true})}};
  EXPECT_TRUE(Load(WriteBinaryStream({{flag}}, {.true_as_one = true})).AsBool(0, 0));
}

// A stream of the given body and dictionary.
std::string RawBinary(const std::string& body, const std::vector<std::string>& names,
                      uint16_t version = 15) {
  // The header is 12 bytes: the four letters, the version at offset 4 and the dictionary offset at
  // 8. Both numbers start as zeros and are filled in at the end. The dictionary follows the body
  // directly, so the size at this point is its offset.
  std::string s = "ADBS"s + std::string(8, '\0') + body;
  auto dictionary = static_cast<uint32_t>(s.size());
  for (const auto& n : names) {
    // Length in bytes at two a character: "Manager" gives 14.
    auto bytes = static_cast<uint16_t>(2 * n.size());
    s.append(reinterpret_cast<const char*>(&bytes), 2);
    // A zero after each ASCII character makes it a two-byte character, low byte first.
    for (char ch : n) s += {ch, '\0'};
  }
  std::memcpy(s.data() + 4, &version, 2);
  std::memcpy(s.data() + 8, &dictionary, 4);
  return s;
}

TEST(BinaryDatasetStream, MalformedStreamsFailWithTheirMessage) {
  const std::string valid = WriteBinaryStream({{Orders()}});
  std::string beyond = valid;
  // One byte past the end of the stream, the nearest offset that lies outside it.
  const uint32_t past_end = static_cast<uint32_t>(valid.size() + 1);
  std::memcpy(beyond.data() + 8, &past_end, 4);
  // In the bodies 0xFF and a dictionary index open an object and 0xFE closes one: FF 00 FF 01 FE
  // FE opens Manager, opens the second name inside it and closes both. The short header has 11
  // bytes, one too few.
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"empty", "", "Invalid binary storage format"},
      {"short header", "ADBS\x0F\0\0\0\x0C\0\0"s, "Invalid binary storage format"},
      {"wrong magic", "ADBX" + valid.substr(4), "Invalid binary storage format"},
      {"not a stream at all", "hello, world", "Invalid binary storage format"},
      {"dictionary beyond the end", beyond, "Invalid binary storage format"},
      {"version 2", RawBinary("\xFF\x00\xFE"s, {"Manager"}, 2), "Invalid binary storage format"},
      {"no object", RawBinary("", {}), "Cannot read [<unknown>] object"},
      {"another object first", RawBinary("\xFF\x00\xFE"s, {"Table"}),
       "Cannot read [Manager] object"},
      {"manager without tables", RawBinary("\xFF\x00\xFE"s, {"Manager"}),
       "Cannot read [<unknown>] object"},
      {"columns for tables", RawBinary("\xFF\x00\xFF\x01\xFE\xFE"s, {"Manager", "ColumnList"}),
       "Cannot read [TableList] object"},
      {"unterminated table list", RawBinary("\xFF\x00\xFF\x01"s, {"Manager", "TableList"}),
       "Cannot read [TableList] object"},
      {"odd dictionary entry", valid + "\x01\x00\x41"s, "Invalid binary storage format"},
      {"dictionary entry past the end", valid + "\xFF\xFF\x41\x00"s,
       "Invalid binary storage format"},
  };
  for (const Case& c : cases) EXPECT_EQ(Failure(c.bytes), c.message) << c.what;
}

// Length fields that promise more than the stream holds fail before anything is allocated.
// Columns cost the load memory too: one without properties is three bytes of stream, and
// 100,000 of them (a 300 KB stream, no rows) are refused.
TEST(BinaryDatasetStream, BareColumnsAreBoundByWhatTheyCost) {
  // Takes a stream the writer made, with a single column, and swaps that column for many bare
  // ones, so that all the rest of it stays well formed.
  std::string s = WriteBinaryStream({{DsTable{"T", {Col("A", "dtInt32")}, {}}}});
  const std::vector<std::string> names = Dictionary(s);
  // The index of "Column" in the dictionary serves as the byte that names it in the body. This
  // needs an index below 254, which so small a dictionary gives.
  const auto column =
      static_cast<char>(std::find(names.begin(), names.end(), "Column") - names.begin());
  // The search starts at 12 to skip the header, and the end found next includes the closing 0xFE.
  const size_t start = s.find("\xFF"s + column, 12);
  const size_t end = s.find('\xFE', start) + 1;
  std::string bare;
  for (int k = 0; k < 100000; ++k) bare += {'\xFF', column, '\xFE'};
  s.replace(start, end - start, bare);
  uint32_t dictionary;
  std::memcpy(&dictionary, s.data() + 8, 4);
  // The dictionary moved by as much as the body grew. With the old offset the load would fail for
  // that reason, with the same message, and the limit would go untested.
  dictionary += static_cast<uint32_t>(bare.size() - (end - start));
  std::memcpy(s.data() + 8, &dictionary, 4);
  EXPECT_EQ(Failure(s), "Invalid binary storage format");
}

TEST(BinaryDatasetStream, LyingLengthsFail) {
  DsTable t{"T",
            {Col("NOME", "dtWideString"), Col("V", "dtFmtBCD")},
            {Unchanged({"abc"s, DsDecimal{"1.5"}})}};
  const std::string valid = WriteBinaryStream({{t}});
  // "abc" takes six bytes in the stream, and the four bytes before it hold that length.
  const size_t text = valid.find("a\0b\0c\0"s);
  ASSERT_NE(text, std::string::npos);
  // The first two lengths reach far past the end of the stream. 7 and 5 lie next to the true 6 but
  // are odd, so they are not a whole number of two-byte characters.
  for (uint32_t length : {0x7FFFFFFFu, 0xFFFFFFFFu, 7u, 5u}) {
    std::string s = valid;
    std::memcpy(s.data() + text - 4, &length, 4);
    EXPECT_EQ(Failure(s), "Invalid binary storage format") << length;
  }
  std::string bcd = valid;         // a packed decimal whose digits are not decimal
  // The sum is text + 11: six bytes of text, two of position, and one each for length, precision
  // and scale. 0xAA packs two digits of value 10, where 9 is the highest.
  bcd[text + 6 + 2 + 3] = '\xAA';  // after the position, length, precision and scale
  EXPECT_EQ(Failure(bcd), "Invalid binary storage format");
}

// Cuts the body at each length from nothing to one byte short, then puts the whole dictionary back
// and points the header at it. The names stay readable, so what fails is the missing end of the
// body. The binary loader is called directly, without the step that tells the forms apart.
TEST(BinaryDatasetStream, EveryTruncatedBodyFails) {
  DsManager m{{Orders()}};
  m.journal = true;
  const std::string valid = WriteBinaryStream(m);
  uint32_t dictionary;
  std::memcpy(&dictionary, valid.data() + 8, 4);
  const std::string names = valid.substr(dictionary);
  for (uint32_t cut = 12; cut < dictionary; ++cut) {
    std::string s = valid.substr(0, cut) + names;
    // The dictionary now starts where the body was cut, so its offset is the cut itself.
    std::memcpy(s.data() + 8, &cut, 4);
    db::Table out;
    EXPECT_THROW(rest::LoadBinaryDatasetStream(s, out), DatasetStreamError) << cut;
  }
}

// --- JSON ---

// A client list with one row whose Original holds `values`.
std::string ClientJson(std::string_view values) {
  // The values go in as they are, so a case can hold text that no writer would produce. Callers
  // also search the result for a value to learn its position.
  return R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","Name":"memCliente",)"
         R"("ColumnList":[{"class":"Column","Name":"CLI_RSOCIAL","DataType":"WideString"},)"
         R"({"class":"Column","Name":"CLI_CEP","DataType":"AnsiString"},)"
         R"({"class":"Column","Name":"DT","DataType":"DateTime"},)"
         R"({"class":"Column","Name":"T","DataType":"Time"},)"
         R"({"class":"Column","Name":"N","DataType":"FmtBCD"},)"
         R"({"class":"Column","Name":"B","DataType":"Blob"}],)"
         R"("ConstraintList":[],"ViewList":[],"RowList":[{"RowID":0,"Original":{)"s +
         std::string(values) + R"(}}]}],"RelationList":[]}}})";
}

// A member that is left out loads as null, like an explicit null, and member names match in any
// case. Decimals keep their written digits, as in -0.050, but lose an exponent: 1.5E+2 becomes 150
// and 25e-3 becomes 0.025. A byte that is not UTF-8 turns into U+FFFD, EF BF BD.
TEST(JsonDatasetStream, ValueForms) {
  struct Case {
    std::string values;
    const char* column;
    std::string text;  // "<null>" for null
  } cases[] = {
      {R"("CLI_RSOCIAL":"Ana","CLI_CEP":null)", "CLI_CEP", "<null>"},
      {R"("CLI_RSOCIAL":"Ana","CLI_CEP":null)", "CLI_RSOCIAL", "Ana"},
      {R"("CLI_RSOCIAL":"Ana")", "CLI_CEP", "<null>"},
      {R"("DT":"20240207T153000")", "DT", "1707319800000"},
      {R"("DT":"20240207")", "DT", "1707264000000"},
      {R"("T":"103000")", "T", "-2209123800000"},
      {R"("CLI_RSOCIAL":"S\u00e3o Paulo")", "CLI_RSOCIAL", "São Paulo"},
      {R"("CLI_RSOCIAL":"São Paulo")", "CLI_RSOCIAL", "São Paulo"},
      {R"("CLI_RSOCIAL":"a\/b\\c\"d\b\f\n\r\t\u001F")", "CLI_RSOCIAL", "a/b\\c\"d\b\f\n\r\t\x1F"},
      // A character outside the basic plane as the writer sends it: two surrogate sequences.
      {"\"CLI_RSOCIAL\":\"\xED\xA0\xBD\xED\xB8\x80\"", "CLI_RSOCIAL", "😀"},
      {R"("CLI_RSOCIAL":"\ud83d\ude00")", "CLI_RSOCIAL", "😀"},
      {"\"CLI_RSOCIAL\":\"a\xFF\"", "CLI_RSOCIAL", "a\xEF\xBF\xBD"},
      {R"("N":-0.050)", "N", "-0.050"},
      {R"("N":1.5E+2)", "N", "150"},
      {R"("N":25e-3)", "N", "0.025"},
      {R"("B":"00FFa0")", "B", "\x00\xFF\xA0"s},
      // A member out of the order of the columns is not taken.
      {R"("CLI_CEP":"01001-000","CLI_RSOCIAL":"Ana")", "CLI_RSOCIAL", "<null>"},
      {R"("cli_rsocial":"Ana")", "CLI_RSOCIAL", "Ana"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    db::Table out = Load(ClientJson(c.values));
    ASSERT_EQ(out.RowCount(), 1u);
    const int col = out.ColumnIndex(c.column);
    // Null is told apart from text here, so an empty string would not pass for "<null>".
    EXPECT_EQ(out.IsNull(0, col) ? "<null>" : out.AsText(0, col), c.text);
  }
}

TEST(JsonDatasetStream, OuterFormsLoadAlike) {
  DsManager m{{Orders()}};
  const std::vector<std::string> expected = Cells(Load(WriteJsonStream(m)));
  std::string plain = WriteJsonStream(m);
  std::string without_version = plain;
  // 13 is the length of "Version":15, with its quotes and comma, so the object stays valid JSON
  // without the member.
  without_version.erase(without_version.find("\"Version\":15,"), 13);
  // The plain text ends in three braces, for the manager, FDBS and the outer object. Dropping the
  // last two leaves a text that stops right after the manager, and that still loads. The million
  // open brackets come after that point, so they must not be parsed.
  const std::string forms[] = {
      WriteJsonStream(m, {.bom = true}),
      WriteJsonStream(m, {.fdbs = false}),
      WriteJsonStream(m, {.bom = true, .pretty = true}),
      without_version,
      // What follows the manager object is not looked at, however deep it nests.
      plain.substr(0, plain.size() - 2) + "} trailing words",
      plain.substr(0, plain.size() - 1) + R"(,"x":)" + std::string(1'000'000, '['),
      plain.substr(0, plain.size() - 2),
  };
  // Prints just the first 40 characters, as one of the forms is over a million long.
  for (const std::string& s : forms) EXPECT_EQ(Cells(Load(s)), expected) << s.substr(0, 40);
}

TEST(JsonDatasetStream, MalformedStreamsFailWithTheirMessage) {
  // Values that JSON allows but their columns do not; the position is that of the value.
  const std::string bad_date = ClientJson(R"("DT":"20240230")");
  // A number, and below it an object, where the column holds text.
  const std::string number_text = ClientJson(R"("CLI_RSOCIAL":12)");
  const std::string object_text = ClientJson(R"("CLI_RSOCIAL":{"x":1})");
  // Positions count bytes from 0, the byte order mark included: an input of nothing but that mark
  // fails at 3. The bad escape \q is reported at its backslash, 42, and an unclosed string at the
  // end of the input.
  auto at = [](size_t position) {
    return "Invalid JSON storage format. Position [" + std::to_string(position) + "]";
  };
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"", "Invalid JSON storage format. Position [0]"},
      {"\xEF\xBB\xBF", "Invalid JSON storage format. Position [3]"},
      {"  [1]", "Invalid JSON storage format. Position [2]"},
      {R"({"FDBS" {)", "Invalid JSON storage format. Position [8]"},
      {R"({"FDBS":{"Version":15,"Manager":{"Name":"a\qb"}}})",
       "Invalid JSON storage format. Position [42]"},
      {R"({"FDBS":{"Version":15,"Manager":{"Name":"ab)",
       "Invalid JSON storage format. Position [43]"},
      {R"({"FDBS":{"Version":10,"Manager":{}}})", "Invalid JSON storage format. Position [19]"},
      {R"({"Nope":{}})", "Cannot read [Manager] object"},
      {R"({"FDBS":{"Manager":{"Name":)" + std::string(1'000'000, '['),
       "Cannot read [TableList] object"},
      {R"({"Manager":{"TableList":5}})", "Cannot read [<unknown>] object"},
      {R"({"Manager":{"TableList":[{"class":"Column"}]}})", "Cannot read [TableList] object"},
      {bad_date, at(bad_date.find("20240230"))},
      {number_text, at(number_text.find(":12") + 1)},
      {object_text, at(object_text.find(":{\"x\"") + 1)},
  };
  // Calls the JSON loader itself, because the general one answers an empty input with the binary
  // message.
  for (const Case& c : cases)
    EXPECT_EQ(Failure(c.bytes, rest::LoadJsonDatasetStream), c.message) << c.bytes;
}

// Complements OuterFormsLoadAlike, where a text that stops just after the manager loads: one that
// stops anywhere before must throw. The indented layout puts cuts inside white space as well.
TEST(JsonDatasetStream, EveryStreamCutBeforeTheManagerEndsFails) {
  const std::string valid = WriteJsonStream({{Orders()}}, {.pretty = true});
  size_t manager_end = valid.size();  // the third brace from the end
  // Each turn searches from just before the brace found last, so the third one is the brace that
  // closes the manager.
  for (int k = 0; k < 3; ++k) manager_end = valid.rfind('}', manager_end - 1);
  // A cut at manager_end still leaves that brace out, since substr stops before it; one more byte
  // would make the stream loadable.
  for (size_t cut = 0; cut <= manager_end; ++cut) {
    db::Table out;
    EXPECT_THROW(rest::LoadJsonDatasetStream(valid.substr(0, cut), out), DatasetStreamError) << cut;
  }
}

}  // namespace
}  // namespace orvane::test
