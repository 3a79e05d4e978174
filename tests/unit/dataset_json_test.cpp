// The dataset JSON text, byte for byte, in both shapes.
#include <gtest/gtest.h>

#include "db/table.hpp"
#include "rest/protocol/dataset_json.hpp"
#include "rest/protocol/regional.hpp"

using namespace orvane;
using db::FieldType;
using rest::DataMode;

namespace {

// Cells are appended left to right, so two appends complete a row. The two true flags of CODIGO
// are the ones that come out as Primary and Required "S" in the envelope.
db::Table Clients() {
  db::Table t;
  t.AddColumn({"CODIGO", FieldType::ftInteger, 0, 0, true, true, false, false});
  t.AddColumn({"NOME", FieldType::ftString, 40, 0, false, false, false, false});
  t.AppendInt(1);
  t.AppendText("Ana");
  t.AppendInt(2);
  t.AppendText("José");
  return t;
}

std::string Json(const db::Table& t, std::string_view name, bool encoded, DataMode mode) {
  rest::DatasetReply v;
  v.SetMode(mode);
  v.SetEncoding(rest::TextEncoding::Ascii);
  v.LoadFromDataset(name, t, encoded, mode);
  return v.ToJSON();
}

// Raw mode writes one object a row under the lower-cased name. Encoding touches text only: "José"
// is the UTF-8 bytes 4A 6F 73 C3 A9, hence Sm9zw6k=, while CODIGO stays a number. The envelope
// puts the column descriptions first and then the rows as arrays without names, so their values
// depend on the column order.
TEST(DatasetJson, WorkedExample) {
  db::Table t = Clients();
  EXPECT_EQ(Json(t, "CLIENTE", false, DataMode::Raw),
            R"({"cliente": [{"CODIGO": 1, "NOME": "Ana"}, {"CODIGO": 2, "NOME": "Jos\u00E9"}]})");
  EXPECT_EQ(Json(t, "CLIENTE", true, DataMode::Raw),
            R"({"cliente": [{"CODIGO": 1, "NOME": "QW5h"}, {"CODIGO": 2, "NOME": "Sm9zw6k="}]})");
  EXPECT_EQ(
      Json(t, "CLIENTE", true, DataMode::Envelope),
      R"({"ObjectType":"toDataset", "Direction":"odINOUT", "Encoded":"true", "ValueType":"ovDataSet", "cliente":[{"fields":[{"Field":"CODIGO", "Type":"ftInteger", "Primary":"S", "Required":"S", "Size":0, "Precision":0, "ReadOnly":"N", "Autogeneration":"N"}, {"Field":"NOME", "Type":"ftString", "Primary":"N", "Required":"N", "Size":40, "Precision":0, "ReadOnly":"N", "Autogeneration":"N"}], "buildside":"D"}, {"lines":[{"line0":[1, "QW5h"]}, {"line1":[2, "Sm9zw6k="]}]}]})");
}

// An empty name in raw mode drops the outer object and leaves the bare array, and a name of blanks
// in an envelope becomes rdwtable. A table without rows still lists its columns in the envelope.
TEST(DatasetJson, EmptyDatasetsAndTableNames) {
  db::Table t = Clients();
  db::Table empty;
  empty.AddColumn({"CODIGO", FieldType::ftInteger});
  EXPECT_EQ(Json(empty, "CLIENTE", false, DataMode::Raw), R"({"cliente": []})");
  std::string env = Json(empty, "CLIENTE", false, DataMode::Envelope);
  EXPECT_NE(env.find(R"("buildside":"D"}, {"lines":[]}]})"), std::string::npos) << env;
  EXPECT_EQ(Json(t, "", false, DataMode::Raw),
            R"([{"CODIGO": 1, "NOME": "Ana"}, {"CODIGO": 2, "NOME": "Jos\u00E9"}])");
  EXPECT_NE(Json(t, "  ", false, DataMode::Envelope).find(R"("rdwtable":[)"), std::string::npos);
}

// Dates come out as quoted seconds from 1970: 1969-12-31 23:59:59 is -1, and the time 10:30 counts
// from 1899-12-30, -2209161600 + 37800 = -2209123800.
TEST(DatasetJson, ValueFormsByKind) {
  db::Table t;
  t.AddColumn({"D", FieldType::ftFMTBcd, 15, 2});
  t.AddColumn({"S", FieldType::ftSingle, 7, 0});
  t.AddColumn({"DT", FieldType::ftDate});
  t.AddColumn({"OLD", FieldType::ftDateTime});
  t.AddColumn({"HR", FieldType::ftTime});
  t.AddColumn({"B", FieldType::ftBoolean});
  t.AddColumn({"W", FieldType::ftWord});
  t.AddColumn({"BL", FieldType::ftBlob});
  t.AddColumn({"N", FieldType::ftString, 10});
  t.AddColumn({"M", FieldType::ftMemo});
  t.AppendDecimal("12.50");
  // Widening 0.1f gives 0.10000000149011612, which is written with 15 significant digits.
  t.AppendFloat(static_cast<double>(0.1f));
  t.AppendDateTime(db::DayCountToEpochMs(rest::EncodeDateTime(2024, 2, 7)));
  t.AppendDateTime(db::DayCountToEpochMs(rest::EncodeDateTime(1969, 12, 31, 23, 59, 59)));
  t.AppendDateTime(db::DayCountToEpochMs(rest::EncodeDateTime(1899, 12, 30, 10, 30)));
  t.AppendBool(true);
  t.AppendText("5");
  // The length is given because the first byte is zero and would otherwise end the string.
  t.AppendBytes(std::string("\x00\xff", 2));
  t.AppendNull();
  t.AppendText("a\"b</c");

  EXPECT_EQ(Json(t, "T", false, DataMode::Raw),
            "{\"t\": [{\"D\": 12.5, \"S\": 0.100000001490116, \"DT\": \"1707264000\", "
            "\"OLD\": \"-1\", \"HR\": \"-2209123800\", \"B\": true, \"W\": \"5\", "
            "\"BL\": \"AP8=\", \"N\": null, \"M\": \"a\\\"b\\u003C\\/c\"}]}");
  // In the envelope a D stands for the decimal point, and the memo is base64 although encoded is
  // false.
  std::string env = Json(t, "T", false, DataMode::Envelope);
  EXPECT_NE(env.find("[\"12D5\", \"0D100000001490116\", \"1707264000\", \"-1\", \"-2209123800\", "
                     "true, \"5\", \"AP8=\", null, \"YSJiPC9j\"]"),
            std::string::npos)
      << env;
  EXPECT_NE(
      env.find("{\"Field\":\"D\", \"Type\":\"ftFMTBcd\", \"Primary\":\"N\", \"Required\":\"N\", "
               "\"Size\":15, \"Precision\":2"),
      std::string::npos);
  // Encoded text: JSON-escaped before base64 in raw mode, not in envelope mode.
  db::Table q;
  q.AddColumn({"N", FieldType::ftString, 10});
  q.AppendText("a\"b");
  // Raw mode encodes four bytes here, the backslash included; the envelope encodes three.
  EXPECT_EQ(Json(q, "T", true, DataMode::Raw), "{\"t\": [{\"N\": \"YVwiYg==\"}]}");
  EXPECT_NE(Json(q, "T", true, DataMode::Envelope).find("[\"YSJi\"]"), std::string::npos);
}

}  // namespace
