// base64 with the lenient decoding of parameter values, and the server code page.
#include <gtest/gtest.h>

#include <string>

#include "rest/protocol/base64.hpp"
#include "rest/protocol/codepage.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest {
namespace {

// All 256 byte values in order, starting with NUL. The counter is an int because an eight-bit one
// would wrap before reaching 256 and the loop would not end.
std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

TEST(Base64, EncodesUtf8BytesWithPadding) {
  // The last case needs its explicit length, since a plain literal would end at the NUL. Its bits
  // 000000 001111 111111 111110 are 0, 15, 63 and 62, which reach both "/" and "+".
  const std::pair<std::string, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"São", "U8Ojbw=="},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text);
    EXPECT_EQ(Base64DecodeLenient(text), bytes);
  }
  const std::string all = AllBytes();
  EXPECT_EQ(Base64DecodeStrict(Base64Encode(all)), all);
}

TEST(Base64, LenientDecodingKeepsWhatIsNotBase64) {
  // Text that doesn't decode as a whole comes back unchanged, never as a decoded prefix:
  // "Zg==Zg==" does not become "f".
  const std::pair<const char*, const char*> cases[] = {
      {"U8Ojbw==", "São"},
      {"U8Oj\r\nbw==", "São"},  // CR LF pairs are removed first
      {"Zm9v\r\n", "foo"},
      {"", ""},
      {"\"\"", ""},  // two double quotes
      {" \t ", ""},
      {"\r\n", ""},
      {"abc", "abc"},  // not a multiple of four
      {"not base64!", "not base64!"},
      {"Zm9v ", "Zm9v "},
      {"Zg=a", "Zg=a"},  // padding inside
      {"=Zm9", "=Zm9"},
      {"Z===", "Z==="},
      {"Zg==Zg==", "Zg==Zg=="},
  };
  for (auto [text, decoded] : cases) EXPECT_EQ(Base64DecodeLenient(text), decoded) << text;
}

TEST(CodePage, Utf8AndWindows1252) {
  // The literal with \xF3 is split because the d after it is a hex digit and would be read as part
  // of the escape.
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "abc"},
      {"São José", "S\xE3o Jos\xE9"},
      {"€ Œ ™ ÿ", "\x80 \x8C \x99 \xFF"},
      {"Łódź",
       "?\xF3"
       "d?"},           // outside the code page
      {"😀x", "?x"},     // one '?' per character, not per byte
      {"\xE3o", "?o"},  // invalid UTF-8
  };
  for (auto [utf8, cp1252] : cases) EXPECT_EQ(Utf8ToCp1252(utf8), cp1252) << utf8;

  EXPECT_EQ(Cp1252ToUtf8("\x80\x8C\xE3\xFF"), "€Œãÿ");
  const std::string all = AllBytes();
  // Windows-1252 leaves five bytes undefined, such as 0x81. They must survive the round trip too,
  // so each needs a character of its own in UTF-8.
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);

  // The result is still UTF-8, with only the characters outside the code page replaced.
  EXPECT_EQ(LimitToCp1252("São Łódź €"), "São ?ód? €");
  EXPECT_EQ(SanitizeUtf8("a\xE3"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(JsonEscape, EscapesOnlyTheEightCharacters) {
  // The expected text is a raw literal, so its backslashes are the ones in the output. The slash
  // is escaped as well, which JSON allows but does not require.
  EXPECT_EQ(JsonEscape("\\\"/\b\t\n\f\r"), R"(\\\"\/\b\t\n\f\r)");
  EXPECT_EQ(JsonEscape("é\x01<>'"), "é\x01<>'");
}

}  // namespace
}  // namespace orvane::rest
