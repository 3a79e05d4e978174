// Regional settings and the number conversions of the original platform. The defaults are
// those of a Brazilian Windows installation; the D-decimal forms never depend on them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::rest {

struct Regional {
  char decimal_separator = ',';
  char thousand_separator = '.';
  char time_separator = ':';
  char date_separator = '/';
};

// The settings in force for the whole process.
const Regional& ServerRegional();

// A text that is not the number asked for; the message names the text as the platform did.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

int32_t ParseInt32(std::string_view text);
int64_t ParseInt64(std::string_view text);
// Decimal number in the given regional format (its decimal separator only).
double ParseRegionalFloat(std::string_view text, const Regional& r = ServerRegional());
// Shortest general form with at most 15 significant digits, regional decimal separator.
std::string FormatRegionalFloat(double value, const Regional& r = ServerRegional());
// The D-decimal form: FormatRegionalFloat with the decimal separator written as the letter D.
std::string FormatDDecimal(double value);
// Reads a D-decimal text (D or the regional separator both accepted as separator).
double ParseDDecimal(std::string_view text);

// Fixed-point money: int64 ten-thousandths.
int64_t DoubleToCurrency(double v);  // rounds half to even at the fourth decimal
inline double CurrencyToDouble(int64_t c) { return static_cast<double>(c) / 10000.0; }

// Date-times are day counts since 1899-12-30 with the time of day as fraction.
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int millisecond = 0);
struct DateTimeParts {
  int year, month, day, hour, minute, second, millisecond;
};
DateTimeParts DecodeDateTime(double dt);
// dd/mm/yyyy [hh:nn[:ss]] or yyyy-mm-dd[ hh:nn[:ss]]; throws ConversionError.
double ParseDateTime(std::string_view text);

}  // namespace orvane::rest
