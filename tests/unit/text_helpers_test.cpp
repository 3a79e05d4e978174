// The text helpers of the handlers.
#include <gtest/gtest.h>

#include "services/text_helpers.hpp"

namespace orvane::services {
namespace {

TEST(TextHelpers, SoNumerosKeepsDigitsOrGivesElevenZeros) {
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

TEST(TextHelpers, TrocaVirgulaTurnsEveryCommaIntoAPoint) {
  EXPECT_EQ(CommasToPoints("1.234,56"), "1.234.56");
  EXPECT_EQ(CommasToPoints(",,a,"), "..a.");
  EXPECT_EQ(CommasToPoints(""), "");
}

TEST(TextHelpers, RetiraAcentuacaoReplacesCharacterForCharacter) {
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

}  // namespace
}  // namespace orvane::services
