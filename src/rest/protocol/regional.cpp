// Number and date conversions in the manner of the original platform.
#include "rest/protocol/regional.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "rest/protocol/text.hpp"

namespace orvane::rest {
namespace {

// Converts integers, floating-point numbers, money and dates between text and binary values.
// Parsers throw ConversionError unless the text is consumed in full and the value fits. Float text
// uses the decimal separator of a Regional, and the 'D' variants swap that letter in or out around
// the same routines. A date is a double whose whole part counts days from 1899-12-30 and whose
// fraction is the time of day, so EncodeDateTime and DecodeDateTime must keep the same sign
// convention.
template <typename T>
T ParseInteger(std::string_view text) {
  // Leading blanks are skipped, trailing ones are not, as the platform's Val did.
  std::string_view s = TrimLeft(text);
  auto fail = [&]() -> T {
    throw ConversionError(fmt::format("'{}' is not a valid integer value", text));
  };
  if (s.empty()) return fail();
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // The sign comes before the base prefix: "$1F" and "0x1F" both give 31, and "-$10" gives -16.
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Catches a sign or a base prefix with no digits after it.
  if (s.empty()) return fail();
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // Stopping early means trailing characters, blanks included. A second sign fails too, as
  // from_chars takes none for an unsigned type.
  if (ec != std::errc() || ptr != s.data() + s.size()) return fail();
  using U = std::make_unsigned_t<T>;
  // The negative side reaches one further: for 32 bits the limit is 2147483648 with a minus and
  // 2147483647 without.
  uint64_t limit = neg ? static_cast<uint64_t>(static_cast<U>(std::numeric_limits<T>::max())) + 1
                       : static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (magnitude > limit) return fail();
  // Negating in the unsigned type wraps instead of overflowing, so the smallest value of T comes
  // out right as well.
  return neg ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
}

int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
}

// 1899-12-30 relative to 1970-01-01.
constexpr int64_t kDelphiEpochOffset = -25569;

}  // namespace

const Regional& ServerRegional() {
  // Built once on the first call and constant from then on, so the returned reference stays valid
  // for callers.
  static const Regional regional;
  return regional;
}

int32_t ParseInt32(std::string_view text) { return ParseInteger<int32_t>(text); }
int64_t ParseInt64(std::string_view text) { return ParseInteger<int64_t>(text); }

double ParseRegionalFloat(std::string_view text, const Regional& r) {
  std::string_view s = Trim(text);
  auto fail = [&]() -> double {
    throw ConversionError(fmt::format("'{}' is not a valid floating point value", text));
  };
  // The number is rebuilt with a point as separator, because from_chars knows no other.
  std::string buf;
  buf.reserve(s.size());
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) buf += s[i++];
  int digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') buf += s[i++], ++digits;
  if (i < s.size() && s[i] == r.decimal_separator) {
    buf += '.';
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') buf += s[i++], ++digits;
  }
  // Digits on either side of the separator are enough: with a comma, "5," and ",5" pass while ","
  // alone fails.
  if (digits == 0) return fail();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    buf += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) buf += s[i++];
    int exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') buf += s[i++], ++exp_digits;
    if (exp_digits == 0) return fail();
  }
  if (i != s.size()) return fail();
  const char* begin = buf.data();
  // from_chars accepts a leading minus but not a plus.
  if (*begin == '+') ++begin;
  double v = 0;
  auto [ptr, ec] = std::from_chars(begin, buf.data() + buf.size(), v);
  // Also refuses a well-formed number too large for a double, such as 1e999.
  if (ec != std::errc() || ptr != buf.data() + buf.size()) return fail();
  return v;
}

std::string FormatRegionalFloat(double value, const Regional& r) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  // Fifteen significant digits, then the platform's choice between fixed and scientific.
  char sci[40];
  // One digit before the point and 14 after make fifteen: 1234.5 is written as
  // 1.23450000000000e+03.
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 14);
  std::string_view s(sci, static_cast<size_t>(res.ptr - sci));
  bool negative = s[0] == '-';
  if (negative) s.remove_prefix(1);
  size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  // For 1234.5 the written exponent 3 becomes 4, the count of digits before the separator, and the
  // digits shrink to 12345 once the trailing zeros go.
  int exponent = std::stoi(std::string(s.substr(e + 1))) + 1;  // position of the decimal point
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  // Fixed notation covers exponents from -3 to 15: 0.0001 has -3 and is written out, 0.00001 has
  // -4 and becomes 1E-5.
  if (exponent > 15 || exponent < -3) {
    out += digits[0];
    if (digits.size() > 1) {
      out += r.decimal_separator;
      out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(exponent - 1);
  } else if (exponent <= 0) {
    out += '0';
    out += r.decimal_separator;
    // For 0.05 the exponent is -1, so one zero goes between the separator and the 5.
    out.append(static_cast<size_t>(-exponent), '0');
    out += digits;
  } else {
    auto n = static_cast<size_t>(exponent);
    if (digits.size() <= n) {
      out += digits;
      // Restores zeros stripped earlier: 1200 has the digits 12 and exponent 4, so two are added.
      out.append(n - digits.size(), '0');
    } else {
      out.append(digits, 0, n);
      out += r.decimal_separator;
      out.append(digits, n);
    }
  }
  return out;
}

std::string FormatDDecimal(double value) {
  Regional d;
  d.decimal_separator = 'D';
  return FormatRegionalFloat(value, d);
}

double ParseDDecimal(std::string_view text) {
  const Regional& r = ServerRegional();
  std::string t(text);
  for (char& c : t)
    if (c == 'D') c = r.decimal_separator;
  return ParseRegionalFloat(t, r);
}

int64_t DoubleToCurrency(double v) {
  // Rounds to whole ten-thousandths, so 1.23456 becomes 12346. A NaN fails both comparisons below,
  // which is why the test is negated.
  long double scaled = std::nearbyintl(static_cast<long double>(v) * 10000.0L);
  // The money type holds about +-922 trillion; anything beyond (or NaN) is no amount.
  if (!(scaled >= -9223372036854775807.0L && scaled <= 9223372036854775807.0L))
    throw ConversionError(fmt::format("'{}' is not a valid currency value", FormatRegionalFloat(v)));
  return static_cast<int64_t>(scaled);
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond) {
  // Subtracting the negative offset moves the origin: 1970-01-01 is 0 in system days and 25569
  // here.
  double date = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                                  static_cast<unsigned>(day)) -
                                    kDelphiEpochOffset);
  double time = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
  // Before day zero the time is subtracted, so the fraction's size is still the time of day:
  // 1899-12-29 06:00 is -1.25.
  return date >= 0 ? date + time : date - time;
}

DateTimeParts DecodeDateTime(double dt) {
  using namespace std::chrono;
  // Truncating towards zero and taking the absolute fraction undoes that convention: -1.25 gives
  // day -1 and 06:00.
  double whole = std::trunc(dt);
  auto ms = static_cast<int64_t>(std::llround(std::fabs(dt - whole) * 86400000.0));
  auto days = static_cast<int64_t>(whole);
  if (ms >= 86400000) {
    ms -= 86400000;
    days += dt >= 0 ? 1 : -1;
  }
  year_month_day ymd{sys_days{std::chrono::days{days + kDelphiEpochOffset}}};
  return {static_cast<int>(ymd.year()),      static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(ms / 3600000),
          static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
          static_cast<int>(ms % 1000)};
}

// Reads three to six numbers parted by single separators, either day first or year first. Time
// fields left out stay zero, so "31/12/2024 10:30" has zero seconds.
double ParseDateTime(std::string_view text) {
  std::string_view s = Trim(text);
  auto fail = [&]() -> double {
    throw ConversionError(fmt::format("'{}' is not a valid date and time", text));
  };
  int f[6] = {0, 0, 0, 0, 0, 0};
  int n = 0;
  size_t i = 0;
  while (i < s.size() && n < 6) {
    if (s[i] < '0' || s[i] > '9') return fail();
    int v = 0, len = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && len < 5) v = v * 10 + (s[i++] - '0'), ++len;
    f[n++] = v;
    if (i < s.size()) {
      char c = s[i];
      if (c != '/' && c != '-' && c != ':' && c != ' ' && c != 'T') return fail();
      ++i;
    }
  }
  if (i != s.size() || n < 3) return fail();
  // Year first needs both a dash near the start and a first number above 31, which tells
  // 2024-12-31 from 31-12-2024.
  bool iso = Contains(s.substr(0, 5), "-") && f[0] > 31;
  int year = iso ? f[0] : f[2], month = f[1], day = iso ? f[2] : f[0];
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1 || year > 9999 || f[3] > 23 ||
      f[4] > 59 || f[5] > 59)
    return fail();
  using namespace std::chrono;
  // The range test above lets 30 February through; this calendar check refuses it.
  if (!year_month_day{std::chrono::year{year} / static_cast<unsigned>(month) /
                      static_cast<unsigned>(day)}
           .ok())
    return fail();
  return EncodeDateTime(year, month, day, f[3], f[4], f[5]);
}

}  // namespace orvane::rest
