// The text helpers of the handlers.
#include <gtest/gtest.h>

#include "services/activity_sink.hpp"
#include "services/text_helpers.hpp"

namespace orvane::services {
namespace {

TEST(TextHelpers, DigitsOnlyKeepsDigitsOrGivesElevenZeros) {
  // The eleven zeros stand in only when no digit is found. Fewer digits are not padded, so "a1b2
  // ³" gives "12".
  const std::pair<const char*, const char*> cases[] = {
      {"123.456.789-09", "12345678909"},
      {"12.345.678/0001-90", "12345678000190"},
      {"a1b2 ³", "12"},
      {"abc", "00000000000"},
      {"", "00000000000"},
      {"٣", "00000000000"},  // only the digits 0 to 9
  };
  for (auto [text, digits] : cases) EXPECT_EQ(DigitsOnly(text), digits) << text;
}

TEST(TextHelpers, CommasToPointsTurnsEveryCommaIntoAPoint) {
  // Points already there are kept, so a thousands separator and a decimal comma end up alike.
  EXPECT_EQ(CommasToPoints("1.234,56"), "1.234.56");
  EXPECT_EQ(CommasToPoints(",,a,"), "..a.");
  EXPECT_EQ(CommasToPoints(""), "");
}

TEST(TextHelpers, StripAccentsReplacesCharacterForCharacter) {
  // Marks become a space each, never nothing: "Nº 5" gets two spaces, one for the º and one of its
  // own. The single quote is replaced but the double quote stays.
  const std::pair<const char*, const char*> cases[] = {
      {"São José d'Água", "Sao Jose d Agua"},
      {"Nº 5", "N  5"},
      {"áàâäã éèêë íìîï óòôöõ úùûü çñ", "aaaaa eeee iiii ooooo uuuu cn"},
      {"ÁÀÂÄÃ ÉÈÊË ÍÌÎÏ ÓÒÔÖÕ ÚÙÛÜ ÇÑ", "AAAAA EEEE IIII OOOOO UUUU CN"},
      {"'#|<>&ª º´²³¹§", "              "},
      {"€ ß ý ÿ Å æ \"", "€ ß ý ÿ Å æ \""},
      {"a\xFF"
       "b",
       "a\xFF"
       "b"},  // invalid UTF-8 passes through
      {"", ""},
  };
  for (auto [text, plain] : cases) EXPECT_EQ(StripAccents(text), plain) << text;
}

// A logged line stays one line whatever a request put in it.
TEST(ActivityLog, ControlCharactersAreWrittenAsEscapes) {
  // The explicit length of 8 keeps the final NUL in the input. Newline, return and tab get their
  // short escapes, the other control characters \x and two hex digits.
  const std::pair<std::string, std::string> cases[] = {
      {"Vendedor Ana Conectou", "Vendedor Ana Conectou"},
      {"Ana\n18/12/2026 10:00:00 forged", "Ana\\n18/12/2026 10:00:00 forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("x\x1b[2Jy\x7f\0", 8), "x\\x1b[2Jy\\x7f\\x00"},
      {"São José € C:\\dir", "São José € C:\\dir"},  // UTF-8 and backslashes as they are
  };
  for (const auto& [text, logged] : cases) EXPECT_EQ(EscapeControls(text), logged) << text;

  ActivitySink sink;
  // The raw text goes in, so the escaping is done by the sink and not left to its callers.
  sink.AddLine(ActivityChannel::Log, "one\ntwo");
  auto updates = sink.Drain();
  // Must stop the test on failure, because updates[0] is read next. One update also shows that the
  // newline did not split the line.
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].text, "one\\ntwo");
}

}  // namespace
}  // namespace orvane::services
