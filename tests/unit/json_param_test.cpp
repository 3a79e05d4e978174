// RequestParam: stored-value and null rules, typed reads and writes, parameter JSON.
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

using enum ValueKind;

// SetName turns the name into upper case, so "cod" reads back as "COD". Names that arrive through
// FromJSON are turned into lower case instead.
RequestParam Named(std::string_view name) {
  RequestParam p;
  p.SetName(name);
  return p;
}

// The kind is set before the value because SetValue treats empty and "null" text by the kind the
// parameter has at that moment. The false stores the text as it stands, with no base64.
RequestParam Plain(std::string_view text, ValueKind type = ValueKind::String) {
  RequestParam p = Named("P");
  p.SetKind(type);
  p.SetValue(text, false);
  return p;
}

// Starts from a parameter without a name or value, so what a test reads back comes from the JSON
// or from the defaults. A parse error passes through to the caller.
RequestParam Parsed(std::string_view json) {
  RequestParam p;
  p.FromJSON(json);
  return p;
}

// Names are matched without regard to case, and text that matches nothing gives a fallback instead
// of an error: Single for a kind, Out for a direction, Object for a role. A new kind must not
// shift the existing numbers.
TEST(JsonParamNames, WireNamesAndNumbers) {
  // The numbers are written in the binary parameter list.
  const std::tuple<ValueKind, int, const char*> samples[] = {
      {ValueKind::Unknown, 0, "ovUnknown"},
      {ValueKind::String, 1, "ovString"},
      {ValueKind::Integer, 3, "ovInteger"},
      {ValueKind::Float, 6, "ovFloat"},
      {ValueKind::DateTime, 11, "ovDateTime"},
      {ValueKind::Blob, 15, "ovBlob"},
      {ValueKind::Largeint, 25, "ovLargeint"},
      {ValueKind::Guid, 35, "ovGuid"},
      {ValueKind::FixedWideChar, 38, "ovFixedWideChar"},
      {ValueKind::Stream, 48, "ovStream"},
      {ValueKind::Single, 51, "ovSingle"},
  };
  for (auto [value, number, name] : samples) {
    EXPECT_EQ(static_cast<int>(value), number) << name;
    EXPECT_EQ(ToName(value), name);
  }
  // Runs over the whole numeric range, so a kind left out of the name table, or two kinds sharing
  // a name, fails here even when the samples above do not list it.
  for (int i = 0; i < kValueKindCount; ++i) {
    auto v = static_cast<ValueKind>(i);
    EXPECT_EQ(KindFromText(ToName(v)), v) << ToName(v);
    EXPECT_EQ(KindFromText(ToUpper(ToName(v))), v) << ToName(v);
  }
  EXPECT_EQ(KindFromText("ovNothing"), ValueKind::Single);
  EXPECT_EQ(DirectionFromText("ODINOUT"), ParamDirection::InOut);
  EXPECT_EQ(DirectionFromText("odin"), ParamDirection::In);
  // "in" lacks the "od" prefix, so it matches no name and falls to Out, the opposite of what it
  // seems to say.
  EXPECT_EQ(DirectionFromText("in"), ParamDirection::Out);
  EXPECT_EQ(RoleFromText("TOPARAM"), ValueRole::Param);
  EXPECT_EQ(RoleFromText("param"), ValueRole::Object);
}

// A parameter without a value is null, yet the typed reads return "", 0, 0.0 and false and do not
// throw. Callers that must tell zero from missing have to ask IsNull.
TEST(JsonParamValue, NewParameterHasNoValueAndReadsAsZeroValues) {
  RequestParam p = Named("cod");
  EXPECT_EQ(p.Name(), "COD");
  EXPECT_TRUE(p.IsNull());
  EXPECT_TRUE(p.Encoded());
  EXPECT_EQ(p.Kind(), ValueKind::String);
  EXPECT_EQ(p.Direction(), ParamDirection::InOut);
  EXPECT_EQ(p.AsString(), "");
  EXPECT_EQ(p.AsInteger(), 0);
  EXPECT_EQ(p.AsDateTime(), 0.0);
  EXPECT_FALSE(p.AsBoolean());
  std::string bytes;
  p.SaveToStream(bytes);
  EXPECT_EQ(bytes, "");
}

// The result depends on what the parameter held before. Empty text on a String or Memo with a
// value gives an empty text, while on a number, or on a parameter with no value, it gives null.
TEST(JsonParamValue, EmptyAndNullTextFollowTheNullRules) {
  struct Case {
    const char* what;
    ValueKind type;
    const char* before;  // nullptr: the parameter holds no value yet
    const char* set;
    bool null_after;
  };
  const Case cases[] = {
      {"empty text keeps a valueless text null", ValueKind::String, nullptr, "", true},
      {"\"null\" keeps a valueless text null", ValueKind::String, nullptr, "null", true},
      {"\"null\" keeps a valueless number null", ValueKind::Integer, nullptr, "null", true},
      {"empty text on a text with a value is an empty text", ValueKind::String, "abc", "", false},
      {"empty text on a memo with a value is an empty text", ValueKind::Memo, "abc", "", false},
      {"empty text removes a number", ValueKind::Integer, "5", "", true},
      {"\"null\" removes a number", ValueKind::Integer, "5", "null", true},
      {"\"null\" removes a date", ValueKind::DateTime, "45329D5", "null", true},
  };
  for (const Case& c : cases) {
    // Both flags must give the same outcome: the empty and "null" texts follow the null rules
    // whether or not the value is marked as encoded.
    for (bool encoded : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (encoded ? " (encoded)" : ""));
      RequestParam p = Named("P");
      p.SetKind(c.type);
      // Skipped for nullptr, since even setting an empty text first would be a call to SetValue
      // and not the untouched state the case needs.
      if (c.before) p.SetValue(c.before, encoded);
      p.SetValue(c.set, encoded);
      EXPECT_EQ(p.IsNull(), c.null_after);
      // Null and empty text both read as "", so only IsNull above tells the two apart.
      EXPECT_EQ(p.AsString(), "");
    }
  }
}

TEST(JsonParamValue, SetAsStringStoresBase64OfUtf8OnlyWhenEncoded) {
  RequestParam enc = Named("nome");
  // A kind set earlier does not survive: SetString turns the parameter into a String.
  enc.SetKind(ValueKind::Integer);
  enc.SetString("São");
  EXPECT_EQ(enc.Kind(), ValueKind::String);
  // In UTF-8 "São" is the bytes 53 C3 A3 6F, whose base64 is U8Ojbw==.
  EXPECT_EQ(enc.Stored(), "U8Ojbw==");
  EXPECT_EQ(enc.AsString(), "São");

  RequestParam plain = Named("nome");
  // Must come before SetString, which picks the stored form by the flag as it is at the time of
  // the call. A new parameter is encoded.
  plain.SetEncoded(false);
  plain.SetString("São");
  EXPECT_EQ(plain.Stored(), "S\xE3o");  // the server code page
  EXPECT_EQ(plain.AsString(), "São");

  // Only the encoded form carries characters the code page lacks.
  enc.SetString("Łódź");
  // Ł and ź have no place in the code page and become question marks; ó and d survive. The loss
  // happens when the value is stored, so it cannot be undone on reading.
  plain.SetString("Łódź");
  EXPECT_EQ(enc.AsString(), "Łódź");
  EXPECT_EQ(plain.AsString(), "?ód?");
}

// Reading drops outer blanks and one pair of quotes, and a String loses a second pair. So ""abc""
// reads as abc for a String but as "abc", quotes included, for a Memo.
TEST(JsonParamValue, ReadingStripsOuterQuotesAndBlanks) {
  EXPECT_EQ(Plain("\"abc\"").AsString(), "abc");
  EXPECT_EQ(Plain("  abc \t").AsString(), "abc");
  EXPECT_EQ(Plain("\"\"abc\"\"").AsString(), "abc");  // the ovString rule strips once more
  EXPECT_EQ(Plain("\"\"abc\"\"", ValueKind::Memo).AsString(), "\"abc\"");
}

// The parameters here are of kind String: AsInteger parses the text whatever the kind. Blanks and
// outer quotes go first, a sign is allowed, and text of blanks alone gives 0.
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
  for (auto [text, want] : good) EXPECT_EQ(Plain(text).AsInteger(), want) << text;

  // No partial reads: trailing letters, a decimal comma, a blank between digits and the numbers
  // one past either end of int32 all throw, where a lenient parser would return 12, 1 or a wrapped
  // value.
  for (const char* bad : {"12abc", "1,5", "4 2", "2147483648", "-2147483649", "abc"})
    EXPECT_THROW(Plain(bad).AsInteger(), ConversionError) << bad;
  // EXPECT_THROW checks the type alone; the text, which quotes the input, needs the exception
  // object.
  try {
    Plain("abc").AsInteger();
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }

  RequestParam five = Named("n");  // encoded number: base64 of its digits
  five.SetKind(ValueKind::Integer);
  // "NQ==" is stored as it stands and the flag is set afterwards, so the read has to decode it to
  // "5" before parsing.
  five.SetValue("NQ==", false);
  five.SetEncoded(true);
  EXPECT_EQ(five.AsInteger(), 5);
}

// A date is a count of days from 30 December 1899, with the time as a fraction of a day. "0D4375"
// is 0.4375 × 24 = 10.5 hours, which is 10:30 on day zero. D and the comma both serve as decimal
// mark.
TEST(JsonParamValue, GetAsDateTimeReadsDDecimalDayCounts) {
  const double feb7_noon = EncodeDateTime(2024, 2, 7, 12);
  // Checks EncodeDateTime against a fixed number first, because the expectations below lean on it.
  ASSERT_DOUBLE_EQ(feb7_noon, 45329.5);
  EXPECT_DOUBLE_EQ(Plain("45329D5").AsDateTime(), feb7_noon);
  EXPECT_DOUBLE_EQ(Plain("0D4375").AsDateTime(), EncodeDateTime(1899, 12, 30, 10, 30));
  EXPECT_DOUBLE_EQ(Plain("45329,5").AsDateTime(), feb7_noon);  // the server's separator
  EXPECT_DOUBLE_EQ(Plain("45329").AsDateTime(), 45329.0);
  // A point is not a decimal mark here, and a date text is refused too, because the kind is
  // String; the same form of text is read once the kind is DateTime.
  EXPECT_THROW(Plain("45329.5").AsDateTime(), ConversionError);
  EXPECT_THROW(Plain("07/02/2024").AsDateTime(), ConversionError);

  // DateTime takes the server's number format as it stands, or a date text.
  EXPECT_DOUBLE_EQ(Plain("45329,5", ValueKind::DateTime).AsDateTime(), feb7_noon);
  // The day comes first: 07/02/2024 is 7 February, not 2 July.
  EXPECT_DOUBLE_EQ(Plain("07/02/2024 12:00:00", ValueKind::DateTime).AsDateTime(), feb7_noon);
}

// The setters overwrite kind and flag as well as the value. SetInteger clears Encoded, which a new
// parameter has set.
TEST(JsonParamValue, NumberSettersStoreUnencodedText) {
  RequestParam p = Named("v");
  p.SetInteger(-41);
  EXPECT_EQ(p.Stored(), "-41");
  EXPECT_FALSE(p.Encoded());
  EXPECT_EQ(p.Kind(), ValueKind::Integer);

  p.SetDateTime(45329.5);
  // SetDateTime leaves the kind at Float, not DateTime; the date goes out as a plain day count
  // with D as decimal mark.
  EXPECT_EQ(p.Kind(), ValueKind::Float);
  EXPECT_EQ(p.Stored(), "45329D5");
  EXPECT_DOUBLE_EQ(p.AsDateTime(), 45329.5);

  // Set before SetFloat, since the text is formed when the value is stored: 12.5 becomes "12,5" in
  // this mode and would be "12D5" in the default one.
  p.SetMode(DataMode::Raw);  // the server's own format outside the envelope
  p.SetFloat(12.5);
  EXPECT_EQ(p.Stored(), "12,5");
  EXPECT_DOUBLE_EQ(p.AsFloat(), 12.5);

  p.SetBoolean(true);
  EXPECT_EQ(p.Stored(), "true");
  EXPECT_TRUE(p.AsBoolean());
  for (const char* t : {"1", "TRUE", "True"}) EXPECT_TRUE(Plain(t).AsBoolean()) << t;
  // Reading a boolean does not throw on these texts: "yes" and "-1" are simply false.
  for (const char* t : {"0", "yes", "-1", "false"}) EXPECT_FALSE(Plain(t).AsBoolean()) << t;
}

TEST(JsonParamValue, StreamValuesKeepTheirBytes) {
  // The length is given because the bytes contain a zero, which would end a plain C string after
  // the "a".
  const std::string bytes("a\0\xFF\"}", 5);
  RequestParam p = Named("arq");
  p.LoadFromStream(bytes);
  EXPECT_EQ(p.Kind(), ValueKind::Blob);
  EXPECT_FALSE(p.Encoded());
  std::string out;
  p.SaveToStream(out);
  EXPECT_EQ(out, bytes);

  // An empty stream leaves the parameter null, though it held five bytes before.
  p.LoadFromStream(std::string_view());
  EXPECT_TRUE(p.IsNull());
}

// The output is compared as text, so member order, blanks after commas and the quoted "true" and
// "false" of Encoded are all part of the contract. Only the value varies in form: integers,
// booleans and null stand bare, while text, blobs and floats are quoted, a float because 12D5 is
// no JSON number.
TEST(JsonParamJson, WrittenFormIsExact) {
  struct Case {
    const char* what;
    std::function<void(RequestParam&)> set;
    const char* json;
  };
  const Case cases[] = {
      {"integer", [](RequestParam& p) { p.SetInteger(41); },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovInteger", "NUMPEDIDO":41})"},
      {"never set", [](RequestParam&) {},
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"true", "ValueType":"ovString", "NUMPEDIDO":null})"},
      {"empty text on no value", [](RequestParam& p) { p.SetString(""); },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"true", "ValueType":"ovString", "NUMPEDIDO":null})"},
      {"encoded text", [](RequestParam& p) { p.SetString("123"); },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"true", "ValueType":"ovString", "NUMPEDIDO":"MTIz"})"},
      {"plain text is escaped",
       [](RequestParam& p) {
         // Without this the text would be stored as base64 and there would be nothing to escape.
         // The slash is escaped along with quotes, backslashes and control characters, while é
         // stays as UTF-8.
         p.SetEncoded(false);
         p.SetString("a\"b/c\\d\n\té");
       },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovString", "NUMPEDIDO":"a\"b\/c\\d\n\té"})"},
      {"plain JSON text is not escaped",
       [](RequestParam& p) {
         p.SetEncoded(false);
         p.SetString(R"({"a":"/"})");
       },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovString", "NUMPEDIDO":"{"a":"/"}"})"},
      {"plain array text is not escaped",
       [](RequestParam& p) {
         p.SetEncoded(false);
         p.SetString(R"(["a/b"])");
       },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovString", "NUMPEDIDO":"["a/b"]"})"},
      {"half a bracket pair is escaped",
       [](RequestParam& p) {
         // Text counts as JSON only when its first and last characters form a matching pair. "["
         // with "}" does not, so the slash is escaped here, unlike in "[\"a/b\"]" above.
         p.SetEncoded(false);
         p.SetString("[a/b}");
       },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovString", "NUMPEDIDO":"[a\/b}"})"},
      {"float in D-decimal form", [](RequestParam& p) { p.SetFloat(-12.5); },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovFloat", "NUMPEDIDO":"-12D5"})"},
      {"boolean", [](RequestParam& p) { p.SetBoolean(true); },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovBoolean", "NUMPEDIDO":true})"},
      {"blob", [](RequestParam& p) { p.LoadFromStream("x/y"); },
       R"({"ObjectType":"toParam", "Direction":"odOUT", "Encoded":"false", "ValueType":"ovBlob", "NUMPEDIDO":"x/y"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RequestParam p = Named("NumPedido");
    // Set before the case's own setter runs; the expected odOUT in each case also shows that the
    // value setters leave the direction alone.
    p.SetDirection(ParamDirection::Out);
    c.set(p);
    EXPECT_EQ(p.ToJSON(), c.json);
  }
}

// The Encoded member decides how the value is read: "true" means base64 of UTF-8, "false" means
// the characters between the quotes as they stand.
TEST(JsonParamJson, ReadsEncodedAndPlainValuesWithoutUnescaping) {
  RequestParam enc = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"true", "ValueType":"ovString", "nome":"U8Ojbw=="})");
  EXPECT_EQ(enc.Name(), "nome");
  EXPECT_EQ(enc.AsString(), "São");
  EXPECT_EQ(enc.Direction(), ParamDirection::In);
  EXPECT_EQ(enc.Role(), ValueRole::Param);
  EXPECT_TRUE(enc.Encoded());
  EXPECT_FALSE(enc.IsNull());

  RequestParam plain = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovString", "nome":"S\u00e3o"})");
  // The escape stays as six characters; it is not turned into ã.
  EXPECT_EQ(plain.AsString(), R"(S\u00e3o)");

  RequestParam utf8 = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odINOUT", "Encoded":"false", "ValueType":"ovString", "Nome":"José"})");
  // The key "Nome" comes back in lower case.
  EXPECT_EQ(utf8.Name(), "nome");
  EXPECT_EQ(utf8.Direction(), ParamDirection::InOut);
  EXPECT_EQ(utf8.AsString(), "José");

  RequestParam five = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"true", "ValueType":"ovInteger", "n":"NQ=="})");
  EXPECT_EQ(five.AsInteger(), 5);
}

TEST(JsonParamJson, ReadsMembersByPositionAndNamesByTheirText) {
  RequestParam unknown = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovNoSuchType", "n":7})");
  // An unknown type name falls back to Single, and the value can still be read as an integer.
  EXPECT_EQ(unknown.Kind(), ValueKind::Single);
  EXPECT_EQ(unknown.AsInteger(), 7);

  // The first member is the kind, the second the direction, whatever their keys.
  RequestParam shuffled = Parsed(
      R"({"Direction":"odIN", "ObjectType":"toParam", "Encoded":"FALSE", "ValueType":"OVINTEGER", "cod":"12"})");
  // With the members swapped, "odIN" is read as a role and "toParam" as a direction. Neither is
  // known there, so both take their fallbacks, Object and Out. The flag and kind are still in
  // place and are matched without regard to case.
  EXPECT_EQ(shuffled.Role(), ValueRole::Object);
  EXPECT_EQ(shuffled.Direction(), ParamDirection::Out);
  EXPECT_FALSE(shuffled.Encoded());
  EXPECT_EQ(shuffled.Kind(), ValueKind::Integer);
  EXPECT_EQ(shuffled.AsInteger(), 12);

  RequestParam crlf = Parsed(
      "{\r\n\"ObjectType\":\"toParam\",\r\n \"Direction\":\"odIN\", \"Encoded\":\"false\", "
      "\"ValueType\":\"ovString\", \"x\":\"a\r\nb\"}");
  // Line breaks are dropped wherever they stand, inside a quoted value too, so a raw line break in
  // a text does not survive.
  EXPECT_EQ(crlf.AsString(), "ab");
}

// The value is taken as a slice of the source. A brace inside a string does not close the object,
// an escaped quote does not end the text, and the blanks within an array are kept. An empty text
// counts as no value.
TEST(JsonParamJson, ValueIsCutFromTheRawText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("d":{"a":[1,{"b":"}"}]}})", R"({"a":[1,{"b":"}"}]})"},
      {R"("d":[1, 2, "x"]})", R"([1, 2, "x"])"},
      {R"("d":"a\"b"})", R"(a\"b)"},
      {R"("d":""})", ""},
  };
  for (auto [member, value] : cases) {
    SCOPED_TRACE(member);
    // The member brings its own closing brace, so the prefix leaves the object open.
    RequestParam p = Parsed(
        std::string(
            R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovMemo", )") +
        member);
    EXPECT_EQ(p.AsString(), value);
    EXPECT_EQ(p.IsNull(), *value == '\0');
  }
  // A bare null gives a null parameter as well, not the text "null".
  RequestParam none = Parsed(
      R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovInteger", "d":null})");
  EXPECT_TRUE(none.IsNull());
}

// Goes through base64, since the flag is left at its default, so the quotes and the lone brace
// need no escaping. The name is written as OBS and read back as obs.
TEST(JsonParamJson, WrittenTextReadsBack) {
  RequestParam out = Named("obs");
  out.SetDirection(ParamDirection::Out);
  out.SetString("Olá, \"mundo\" {");
  RequestParam in = Parsed(out.ToJSON());
  EXPECT_EQ(in.Name(), "obs");
  EXPECT_EQ(in.Direction(), ParamDirection::Out);
  EXPECT_EQ(in.AsString(), "Olá, \"mundo\" {");
}

// An empty object is accepted and leaves name and value as they were, while an object with four
// members and no value is refused below.
TEST(JsonParamJson, EmptyObjectChangesNothing) {
  RequestParam p = Named("x");
  p.SetInteger(3);
  p.FromJSON("{}");
  EXPECT_EQ(p.Name(), "X");
  EXPECT_EQ(p.AsInteger(), 3);
}

TEST(JsonParamJson, MalformedInputIsABadRequest) {
  // A million open brackets: a parser that recursed once per level without a limit would run out
  // of stack.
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
    // Cut to 80 characters, or a failure would print a megabyte of brackets.
    SCOPED_TRACE(input.substr(0, 80));
    RequestParam p = Named("keep");
    EXPECT_THROW(p.FromJSON(input), BadRequestError);
  }
}

// Nesting is bounded (the parameter's own object is the first level): a value up to the bound is
// read as it is, a deeper one, however deep, is refused without exhausting stack or heap.
TEST(JsonParamJson, NestingDeeperThanTheBoundIsABadRequest) {
  // Wraps inner in depth arrays and puts the result in the value member, so the value's own
  // nesting is depth plus that of inner.
  auto with_value = [](size_t depth, std::string_view inner) {
    return R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"false", "ValueType":"ovMemo", "d":)" +
           std::string(depth, '[') + std::string(inner) + std::string(depth, ']') + "}";
  };
  // One level goes to the parameter's own object. With the 64 levels named in the message below, a
  // value may nest 63 deep.
  const size_t most = kParamJsonMostDepth - 1;
  // 62 arrays around one object make 63 levels in the value and 64 in all, exactly the bound.
  const std::string deepest = std::string(most - 1, '[') + "{\"a\":1}" + std::string(most - 1, ']');
  EXPECT_EQ(Parsed(with_value(most - 1, "{\"a\":1}")).AsString(), deepest);

  // The first two are one level too deep by different routes: 63 arrays around an object, and 64
  // arrays alone. The last loses the end of its text, so the depth must be noticed before the
  // missing brackets are.
  const std::string refused[] = {
      with_value(most, "{}"), with_value(most + 1, ""), with_value(1'000'000, ""),
      with_value(1'000'000, "").substr(0, 2'000'000),  // never closed
  };
  for (const std::string& input : refused) {
    RequestParam p = Named("keep");
    try {
      p.FromJSON(input);
      ADD_FAILURE() << "read " << input.size() << " bytes";
    } catch (const BadRequestError& e) {
      // The message is compared so that a refusal for some other syntax error does not pass as the
      // depth check.
      EXPECT_STREQ(e.what(), "Invalid parameter JSON: nested deeper than 64 levels");
      // A refused text must not have changed the parameter; a parsed name would be "d".
      EXPECT_EQ(p.Name(), "KEEP");
    }
  }
}

}  // namespace
}  // namespace orvane::rest
