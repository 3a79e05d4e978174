// TJSONParam: stored-value and null rules, typed reads and writes, parameter JSON.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "rest/errors.hpp"
#include "rest/protocol/json_param.hpp"
#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest {
namespace {

using enum TObjectValue;

TJSONParam Named(std::string_view name) {
  TJSONParam p;
  p.SetParamName(name);
  return p;
}

TJSONParam Plain(std::string_view text, TObjectValue type = ovString) {
  TJSONParam p = Named("P");
  p.SetObjectValue(type);
  p.SetValue(text, false);
  return p;
}

TJSONParam Parsed(std::string_view json) {
  TJSONParam p;
  p.FromJSON(json);
  return p;
}

TEST(JsonParamNames, WireNamesAndNumbers) {
  // The numbers are written in the binary parameter list.
  const std::tuple<TObjectValue, int, const char*> samples[] = {
      {ovUnknown, 0, "ovUnknown"},
      {ovString, 1, "ovString"},
      {ovInteger, 3, "ovInteger"},
      {ovFloat, 6, "ovFloat"},
      {ovDateTime, 11, "ovDateTime"},
      {ovBlob, 15, "ovBlob"},
      {ovLargeint, 25, "ovLargeint"},
      {ovGuid, 35, "ovGuid"},
      {ovFixedWideChar, 38, "ovFixedWideChar"},
      {ovStream, 48, "ovStream"},
      {ovSingle, 51, "ovSingle"},
  };
  for (auto [value, number, name] : samples) {
    EXPECT_EQ(static_cast<int>(value), number) << name;
    EXPECT_EQ(ToName(value), name);
  }
  for (int i = 0; i < kObjectValueCount; ++i) {
    auto v = static_cast<TObjectValue>(i);
    EXPECT_EQ(ObjectValueFromText(ToName(v)), v) << ToName(v);
    EXPECT_EQ(ObjectValueFromText(ToUpper(ToName(v))), v) << ToName(v);
  }
  EXPECT_EQ(ObjectValueFromText("ovNothing"), ovSingle);
  EXPECT_EQ(DirectionFromText("ODINOUT"), TObjectDirection::odINOUT);
  EXPECT_EQ(DirectionFromText("odin"), TObjectDirection::odIN);
  EXPECT_EQ(DirectionFromText("in"), TObjectDirection::odOUT);
  EXPECT_EQ(TypeObjectFromText("TOPARAM"), TTypeObject::toParam);
  EXPECT_EQ(TypeObjectFromText("param"), TTypeObject::toObject);
}

TEST(JsonParamValue, NewParameterHasNoValueAndReadsAsZeroValues) {
  TJSONParam p = Named("cod");
  EXPECT_EQ(p.ParamName(), "COD");
  EXPECT_TRUE(p.IsNull());
  EXPECT_TRUE(p.Encoded());
  EXPECT_EQ(p.ObjectValue(), ovString);
  EXPECT_EQ(p.ObjectDirection(), TObjectDirection::odINOUT);
  EXPECT_EQ(p.GetAsString(), "");
  EXPECT_EQ(p.GetAsInteger(), 0);
  EXPECT_EQ(p.GetAsDateTime(), 0.0);
  EXPECT_FALSE(p.GetAsBoolean());
  std::string bytes;
  p.SaveToStream(bytes);
  EXPECT_EQ(bytes, "");
}

TEST(JsonParamValue, EmptyAndNullTextFollowTheNullRules) {
  struct Case {
    const char* what;
    TObjectValue type;
    const char* before;  // nullptr: the parameter holds no value yet
    const char* set;
    bool null_after;
  };
  const Case cases[] = {
      {"empty text keeps a valueless text null", ovString, nullptr, "", true},
      {"\"null\" keeps a valueless text null", ovString, nullptr, "null", true},
      {"\"null\" keeps a valueless number null", ovInteger, nullptr, "null", true},
      {"empty text on a text with a value is an empty text", ovString, "abc", "", false},
      {"empty text on a memo with a value is an empty text", ovMemo, "abc", "", false},
      {"empty text removes a number", ovInteger, "5", "", true},
      {"\"null\" removes a number", ovInteger, "5", "null", true},
      {"\"null\" removes a date", ovDateTime, "45329D5", "null", true},
  };
  for (const Case& c : cases) {
    for (bool encoded : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (encoded ? " (encoded)" : ""));
      TJSONParam p = Named("P");
      p.SetObjectValue(c.type);
      if (c.before) p.SetValue(c.before, encoded);
      p.SetValue(c.set, encoded);
      EXPECT_EQ(p.IsNull(), c.null_after);
      EXPECT_EQ(p.GetAsString(), "");
    }
  }
}

TEST(JsonParamValue, SetAsStringStoresBase64OfUtf8OnlyWhenEncoded) {
  TJSONParam enc = Named("nome");
  enc.SetObjectValue(ovInteger);
  enc.SetAsString("São");
  EXPECT_EQ(enc.ObjectValue(), ovString);
  EXPECT_EQ(enc.Stored(), "U8Ojbw==");
  EXPECT_EQ(enc.GetAsString(), "São");

  TJSONParam plain = Named("nome");
  plain.SetEncoded(false);
  plain.SetAsString("São");
  EXPECT_EQ(plain.Stored(), "S\xE3o");  // the server code page
  EXPECT_EQ(plain.GetAsString(), "São");

  // Only the encoded form carries characters the code page lacks.
  enc.SetAsString("Łódź");
  plain.SetAsString("Łódź");
  EXPECT_EQ(enc.GetAsString(), "Łódź");
  EXPECT_EQ(plain.GetAsString(), "?ód?");
}

TEST(JsonParamValue, ReadingStripsOuterQuotesAndBlanks) {
  EXPECT_EQ(Plain("\"abc\"").GetAsString(), "abc");
  EXPECT_EQ(Plain("  abc \t").GetAsString(), "abc");
  EXPECT_EQ(Plain("\"\"abc\"\"").GetAsString(), "abc");  // the ovString rule strips once more
  EXPECT_EQ(Plain("\"\"abc\"\"", ovMemo).GetAsString(), "\"abc\"");
}

TEST(JsonParamValue, GetAsIntegerConvertsOrFailsWithTheParserError) {
  const std::pair<const char*, int32_t> good[] = {
      {"41", 41},
      {" -7 ", -7},
      {"\"12\"", 12},
      {"+3", 3},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"  ", 0},
  };
  for (auto [text, want] : good) EXPECT_EQ(Plain(text).GetAsInteger(), want) << text;

  for (const char* bad : {"12abc", "1,5", "4 2", "2147483648", "-2147483649", "abc"})
    EXPECT_THROW(Plain(bad).GetAsInteger(), ConversionError) << bad;
  try {
    Plain("abc").GetAsInteger();
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }

  TJSONParam five = Named("n");  // encoded number: base64 of its digits
  five.SetObjectValue(ovInteger);
  five.SetValue("NQ==", false);
  five.SetEncoded(true);
  EXPECT_EQ(five.GetAsInteger(), 5);
}

TEST(JsonParamValue, GetAsDateTimeReadsDDecimalDayCounts) {
  const double feb7_noon = EncodeDateTime(2024, 2, 7, 12);
  ASSERT_DOUBLE_EQ(feb7_noon, 45329.5);
  EXPECT_DOUBLE_EQ(Plain("45329D5").GetAsDateTime(), feb7_noon);
  EXPECT_DOUBLE_EQ(Plain("0D4375").GetAsDateTime(), EncodeDateTime(1899, 12, 30, 10, 30));
  EXPECT_DOUBLE_EQ(Plain("45329,5").GetAsDateTime(), feb7_noon);  // the server's separator
  EXPECT_DOUBLE_EQ(Plain("45329").GetAsDateTime(), 45329.0);
  EXPECT_THROW(Plain("45329.5").GetAsDateTime(), ConversionError);
  EXPECT_THROW(Plain("07/02/2024").GetAsDateTime(), ConversionError);

  // ovDateTime takes the server's number format as it stands, or a date text.
  EXPECT_DOUBLE_EQ(Plain("45329,5", ovDateTime).GetAsDateTime(), feb7_noon);
  EXPECT_DOUBLE_EQ(Plain("07/02/2024 12:00:00", ovDateTime).GetAsDateTime(), feb7_noon);
}

TEST(JsonParamValue, NumberSettersStoreUnencodedText) {
  TJSONParam p = Named("v");
  p.SetAsInteger(-41);
  EXPECT_EQ(p.Stored(), "-41");
  EXPECT_FALSE(p.Encoded());
  EXPECT_EQ(p.ObjectValue(), ovInteger);

  p.SetAsDateTime(45329.5);
  EXPECT_EQ(p.ObjectValue(), ovFloat);
  EXPECT_EQ(p.Stored(), "45329D5");
  EXPECT_DOUBLE_EQ(p.GetAsDateTime(), 45329.5);

  p.SetDataMode(TDataMode::dmRAW);  // the server's own format outside the envelope
  p.SetAsFloat(12.5);
  EXPECT_EQ(p.Stored(), "12,5");
  EXPECT_DOUBLE_EQ(p.GetAsFloat(), 12.5);

  p.SetAsBoolean(true);
  EXPECT_EQ(p.Stored(), "true");
  EXPECT_TRUE(p.GetAsBoolean());
  for (const char* t : {"1", "TRUE", "True"}) EXPECT_TRUE(Plain(t).GetAsBoolean()) << t;
  for (const char* t : {"0", "yes", "-1", "false"}) EXPECT_FALSE(Plain(t).GetAsBoolean()) << t;
}

TEST(JsonParamValue, StreamValuesKeepTheirBytes) {
  const std::string bytes("a\0\xFF\"}", 5);
  TJSONParam p = Named("arq");
  p.LoadFromStream(bytes);
  EXPECT_EQ(p.ObjectValue(), ovBlob);
  EXPECT_FALSE(p.Encoded());
  std::string out;
  p.SaveToStream(out);
  EXPECT_EQ(out, bytes);

  p.LoadFromStream(std::string_view());
  EXPECT_TRUE(p.IsNull());
}

TEST(JsonParamJson, WrittenFormIsExact) {
  struct Case {
    const char* what;
    std::function<void(TJSONParam&)> set;
    const char* json;
  };
  const Case cases[] = {
      {"integer", [](TJSONParam& p) { p.SetAsInteger(41); },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovInteger", "NUMPEDIDO":41})"},
      {"never set", [](TJSONParam&) {},
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"true", "ValueType":"ovString", "NUMPEDIDO":null})"},
      {"empty text on no value", [](TJSONParam& p) { p.SetAsString(""); },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"true", "ValueType":"ovString", "NUMPEDIDO":null})"},
      {"encoded text", [](TJSONParam& p) { p.SetAsString("123"); },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"true", "ValueType":"ovString", "NUMPEDIDO":"MTIz"})"},
      {"plain text is escaped",
       [](TJSONParam& p) {
         p.SetEncoded(false);
         p.SetAsString("a\"b/c\\d\n\té");
       },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovString", "NUMPEDIDO":"a\"b\/c\\d\n\té"})"},
      {"plain JSON text is not escaped",
       [](TJSONParam& p) {
         p.SetEncoded(false);
         p.SetAsString(R"({"a":"/"})");
       },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovString", "NUMPEDIDO":"{"a":"/"}"})"},
      {"plain array text is not escaped",
       [](TJSONParam& p) {
         p.SetEncoded(false);
         p.SetAsString(R"(["a/b"])");
       },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovString", "NUMPEDIDO":"["a/b"]"})"},
      {"half a bracket pair is escaped",
       [](TJSONParam& p) {
         p.SetEncoded(false);
         p.SetAsString("[a/b}");
       },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovString", "NUMPEDIDO":"[a\/b}"})"},
      {"float in D-decimal form", [](TJSONParam& p) { p.SetAsFloat(-12.5); },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovFloat", "NUMPEDIDO":"-12D5"})"},
      {"boolean", [](TJSONParam& p) { p.SetAsBoolean(true); },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovBoolean", "NUMPEDIDO":true})"},
      {"blob", [](TJSONParam& p) { p.LoadFromStream("x/y"); },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovBlob", "NUMPEDIDO":"x/y"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TJSONParam p = Named("NumPedido");
    p.SetObjectDirection(TObjectDirection::odOUT);
    c.set(p);
    EXPECT_EQ(p.ToJSON(), c.json);
  }
}

TEST(JsonParamJson, ReadsEncodedAndPlainValuesWithoutUnescaping) {
  TJSONParam enc = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"true", "ValueType":"ovString", "nome":"U8Ojbw=="})");
  EXPECT_EQ(enc.ParamName(), "nome");
  EXPECT_EQ(enc.GetAsString(), "São");
  EXPECT_EQ(enc.ObjectDirection(), TObjectDirection::odIN);
  EXPECT_EQ(enc.TypeObject(), TTypeObject::toParam);
  EXPECT_TRUE(enc.Encoded());
  EXPECT_FALSE(enc.IsNull());

  TJSONParam plain = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovString", "nome":"S\u00e3o"})");
  EXPECT_EQ(plain.GetAsString(), R"(S\u00e3o)");

  TJSONParam utf8 = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odINOUT", "Encoded":"false", "ValueType":"ovString", "Nome":"José"})");
  EXPECT_EQ(utf8.ParamName(), "nome");
  EXPECT_EQ(utf8.ObjectDirection(), TObjectDirection::odINOUT);
  EXPECT_EQ(utf8.GetAsString(), "José");

  TJSONParam five = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"true", "ValueType":"ovInteger", "n":"NQ=="})");
  EXPECT_EQ(five.GetAsInteger(), 5);
}

TEST(JsonParamJson, ReadsMembersByPositionAndNamesByTheirText) {
  TJSONParam unknown = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovNoSuchType", "n":7})");
  EXPECT_EQ(unknown.ObjectValue(), ovSingle);
  EXPECT_EQ(unknown.GetAsInteger(), 7);

  // The first member is the kind, the second the direction, whatever their keys.
  TJSONParam shuffled = Parsed(
      R"({"Direction":"odIN", "ObjectType":"toParam", "Encoded":"FALSE", "ValueType":"OVINTEGER", "cod":"12"})");
  EXPECT_EQ(shuffled.TypeObject(), TTypeObject::toObject);
  EXPECT_EQ(shuffled.ObjectDirection(), TObjectDirection::odOUT);
  EXPECT_FALSE(shuffled.Encoded());
  EXPECT_EQ(shuffled.ObjectValue(), ovInteger);
  EXPECT_EQ(shuffled.GetAsInteger(), 12);

  TJSONParam crlf = Parsed(
      "{\r\n\"ObjectType\":\"toParam\",\r\n \"Direction\":\"odIN\", \"Encoded\":\"false\", "
      "\"ValueType\":\"ovString\", \"x\":\"a\r\nb\"}");
  EXPECT_EQ(crlf.GetAsString(), "ab");
}

TEST(JsonParamJson, ValueIsCutFromTheRawText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("d":{"a":[1,{"b":"}"}]}})", R"({"a":[1,{"b":"}"}]})"},
      {R"("d":[1, 2, "x"]})", R"([1, 2, "x"])"},
      {R"("d":"a\"b"})", R"(a\"b)"},
      {R"("d":""})", ""},
  };
  for (auto [member, value] : cases) {
    SCOPED_TRACE(member);
    TJSONParam p = Parsed(
        std::string(
            R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovMemo", )") +
        member);
    EXPECT_EQ(p.GetAsString(), value);
    EXPECT_EQ(p.IsNull(), *value == '\0');
  }
  TJSONParam none = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovInteger", "d":null})");
  EXPECT_TRUE(none.IsNull());
}

TEST(JsonParamJson, WrittenTextReadsBack) {
  TJSONParam out = Named("obs");
  out.SetObjectDirection(TObjectDirection::odOUT);
  out.SetAsString("Olá, \"mundo\" {");
  TJSONParam in = Parsed(out.ToJSON());
  EXPECT_EQ(in.ParamName(), "obs");
  EXPECT_EQ(in.ObjectDirection(), TObjectDirection::odOUT);
  EXPECT_EQ(in.GetAsString(), "Olá, \"mundo\" {");
}

TEST(JsonParamJson, EmptyObjectChangesNothing) {
  TJSONParam p = Named("x");
  p.SetAsInteger(3);
  p.FromJSON("{}");
  EXPECT_EQ(p.ParamName(), "X");
  EXPECT_EQ(p.GetAsInteger(), 3);
}

TEST(JsonParamJson, MalformedInputIsABadRequest) {
  const std::string deep_unclosed =
      R"({"ObjectType":"toParam", "a":)" + std::string(1'000'000, '[');
  const std::string inputs[] = {
      "",
      "not json",
      "null",
      "[1, 2, 3, 4, 5]",
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovString"})",
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovString", "x":"1")",
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovString", "x":"1"} x)",
      deep_unclosed,
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 80));
    TJSONParam p = Named("keep");
    EXPECT_THROW(p.FromJSON(input), BadRequestError);
  }
}

TEST(JsonParamJson, DeeplyNestedValueIsReadWithoutExhaustingTheStack) {
  const size_t depth = 1'000'000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  TJSONParam p = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovMemo", "d":)" +
      nested + "}");
  EXPECT_EQ(p.GetAsString(), nested);
}

}  // namespace
}  // namespace orvane::rest
