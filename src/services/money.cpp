// Fixed-point figures.
#include "services/money.hpp"

#include <cmath>
#include <stdexcept>

#include "rest/protocol/regional.hpp"

namespace orvane::services {

// Converts between numbers, decimal text and the stored count of ten-thousandths. Assign and Parse
// produce counts, and the two text methods print them with integer arithmetic alone, so no binary
// fraction error enters the output. Printed text uses '.' whatever the regional settings.
Fixed4 Fixed4::Assign(long double value) {
  long double scaled = std::nearbyintl(value * 10000.0L);  // default rounding: ties to even
  // The negated test also catches NaN, which fails both comparisons. The limits lie just inside
  // the int64_t range, keeping the cast below defined.
  if (!(scaled >= -9.2e18L && scaled <= 9.2e18L))
    throw rest::ConversionError("Floating point overflow");
  return Fixed4(static_cast<int64_t>(scaled));
}

bool Fixed4::Parse(std::string_view text, Fixed4& out) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  int64_t whole = 0, frac = 0;
  int frac_digits = 0, digits = 0;
  bool round_up = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (whole > 92233720368547LL) return false;
    whole = whole * 10 + (text[i] - '0');
  }
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      if (frac_digits < 4) {
        frac = frac * 10 + (text[i] - '0');
        ++frac_digits;
      } else if (frac_digits == 4) {
        round_up = text[i] >= '5';  // a fifth decimal, as a stored decimal never has
        ++frac_digits;
      }
    }
  }
  while (i < text.size() && text[i] == ' ') ++i;
  // Refuses text without digits and leftovers: "1.234,5" stops at the comma and fails, though
  // "1.234" reads as 1.2340.
  if (digits == 0 || i != text.size()) return false;
  while (frac_digits < 4) frac *= 10, ++frac_digits;
  // "-19,56505" gives 190000 + 5650 + 1 = 195651, negated afterwards, so a fifth digit of 5 rounds
  // away from zero.
  int64_t count = whole * 10000 + frac + (round_up ? 1 : 0);
  out = Fixed4(neg ? -count : count);
  return true;
}

std::string Fixed4::TwoDecimals() const {
  int64_t c = count_ < 0 ? -count_ : count_;
  int64_t cents = (c + 50) / 100;  // halves away from zero
  std::string s = std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") +
                  std::to_string(cents % 100);
  // A count of -49 rounds to 0 cents and prints "0.00", not "-0.00".
  return (count_ < 0 && cents != 0) ? "-" + s : s;
}

std::string Fixed4::FourDecimals() const {
  int64_t c = count_ < 0 ? -count_ : count_;
  std::string frac = std::to_string(c % 10000);
  // Restores leading zeros: count 10050 leaves "50", padded to "1.0050".
  frac.insert(0, 4 - frac.size(), '0');
  return std::string(count_ < 0 ? "-" : "") + std::to_string(c / 10000) + "." + frac;
}

}  // namespace orvane::services
