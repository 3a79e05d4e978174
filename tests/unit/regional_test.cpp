// Number and date conversions under the server's regional settings (decimal comma).
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "rest/protocol/regional.hpp"

namespace orvane::rest {
namespace {

// Pins the text forms of floats, whole numbers, date-times and currency amounts, with comma and
// colon as the separators when no Regional is passed. The tests share no state and can run in any
// order: they feed literal inputs to a converter and compare the results, mostly from tables of
// good and bad cases. Unreadable or out-of-range input must end in ConversionError, not in a
// partial or clamped value.
TEST(Regional, DefaultsAreThoseOfABrazilianInstallation) {
  EXPECT_EQ(ServerRegional().decimal_separator, ',');
  EXPECT_EQ(ServerRegional().time_separator, ':');
}

TEST(Regional, FloatToStrWritesTheShortestFormOfFifteenDigits) {
  // Rounding to fifteen digits comes before the choice of form: 999999999999999.9 rounds up to
  // 1E15 and takes the exponent form, while 999999999999999.0 stays plain. At the small end 0.0001
  // is still plain and 0.00001 is not. Negative zero loses its sign.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1,5"},
      {-2.25, "-2,25"},
      {100, "100"},
      {0.1 + 0.2, "0,3"},
      {1.0 / 3, "0,333333333333333"},
      {2.0 / 3, "0,666666666666667"},
      {45329.5, "45329,5"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {-1.5e15, "-1,5E15"},
      {1234567890123456.0, "1,23456789012346E15"},
      {999999999999999.9, "1E15"},
      {0.0001, "0,0001"},
      {0.00012345, "0,00012345"},
      {0.00001, "1E-5"},
      {-1.5e-7, "-1,5E-7"},
      {1e100, "1E100"},
      {5e-324, "4,94065645841247E-324"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(FormatRegionalFloat(value), text) << value;

  EXPECT_EQ(FormatDDecimal(45329.5), "45329D5");
  EXPECT_EQ(FormatDDecimal(-1.5e-7), "-1D5E-7");
  Regional point;
  point.decimal_separator = '.';
  EXPECT_EQ(FormatRegionalFloat(1234.5, point), "1234.5");
}

TEST(Regional, StrToFloatReadsTheRegionalFormOnly) {
  const std::pair<const char*, double> good[] = {
      {"1,5", 1.5},  {" -2,25 ", -2.25}, {"+3", 3}, {",5", 0.5},        {"5,", 5},
      {"1E3", 1000}, {"1,5e-2", 0.015},  {"-0", 0}, {"45329", 45329.0},
  };
  for (auto [text, value] : good) EXPECT_DOUBLE_EQ(ParseRegionalFloat(text), value) << text;

  // Blanks may surround a number but not split it, one side of the comma may lack digits but not
  // both, and 1e999 must fail instead of becoming infinity.
  for (const char* bad :
       {"", " ", "abc", "1.5", "1,2,3", "1e", "-", ",", "1 2", "1.234,5", "1e999"})
    EXPECT_THROW(ParseRegionalFloat(bad), ConversionError) << '"' << bad << '"';
  try {
    ParseRegionalFloat("1.5");
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'1.5' is not a valid floating point value");
  }

  // The D-decimal form reads the same on any server.
  EXPECT_DOUBLE_EQ(ParseDDecimal("45329D5"), 45329.5);
  EXPECT_DOUBLE_EQ(ParseDDecimal("0D4375"), 0.4375);
  EXPECT_DOUBLE_EQ(ParseDDecimal("-1D5E-7"), -1.5e-7);
  EXPECT_THROW(ParseDDecimal("45329.5"), ConversionError);
  // Exact equality holds because these values have at most fifteen significant digits; 1.0 / 3
  // would not survive the trip.
  for (double v : {45329.5, -1234.5678, 1e-5, 1e20, 123456789012345.0})
    EXPECT_EQ(ParseDDecimal(FormatDDecimal(v)), v) << v;
}

TEST(Regional, StrToIntReadsSignedWholeNumbers) {
  const std::pair<const char*, int32_t> good[] = {
      {"42", 42},
      {" -7", -7},
      {"+3", 3},
      {"007", 7},
      {"2147483647", std::numeric_limits<int32_t>::max()},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
  };
  for (auto [text, value] : good) EXPECT_EQ(ParseInt32(text), value) << text;

  // One past either limit must fail, and the twenty nines overflow 64 bits as well, so a wider
  // intermediate cannot hide the error.
  for (const char* bad : {"", "-", "abc", "4 2", "1,5", "1.0", "2147483648", "-2147483649",
                          "99999999999999999999", "12abc", "--1"})
    EXPECT_THROW(ParseInt32(bad), ConversionError) << '"' << bad << '"';
  try {
    ParseInt32("12abc");
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'12abc' is not a valid integer value");
  }

  EXPECT_EQ(ParseInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ParseInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_THROW(ParseInt64("9223372036854775808"), ConversionError);
}

TEST(Regional, DateTimesAreDayCountsFrom30December1899) {
  EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDateTime(2024, 2, 7, 12), 45329.5);
  // 10:30 is 10.5 / 24 = 0.4375 of a day, which a double holds exactly.
  EXPECT_EQ(EncodeDateTime(1899, 12, 30, 10, 30), 0.4375);
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6), -1.25);  // the time counts away from zero

  struct Case {
    double value;
    DateTimeParts parts;
  };
  // -1.25 is day -1 plus a quarter day, so 06:00 and not 18:00. The last two times have no exact
  // binary fraction, so decoding must round to the nearest millisecond or 7 seconds could come
  // back as 6.999.
  const Case cases[] = {
      {45329.5, {2024, 2, 7, 12, 0, 0, 0}},
      {-1.25, {1899, 12, 29, 6, 0, 0, 0}},
      {EncodeDateTime(2024, 2, 29, 23, 59, 59, 999), {2024, 2, 29, 23, 59, 59, 999}},
      {EncodeDateTime(2000, 1, 1, 8, 3, 7), {2000, 1, 1, 8, 3, 7, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    DateTimeParts d = DecodeDateTime(c.value);
    EXPECT_EQ(d.year, c.parts.year);
    EXPECT_EQ(d.month, c.parts.month);
    EXPECT_EQ(d.day, c.parts.day);
    EXPECT_EQ(d.hour, c.parts.hour);
    EXPECT_EQ(d.minute, c.parts.minute);
    EXPECT_EQ(d.second, c.parts.second);
    EXPECT_EQ(d.millisecond, c.parts.millisecond);
  }
}

TEST(Regional, StrToDateTimeReadsDayMonthYearAndIsoDates) {
  EXPECT_DOUBLE_EQ(ParseDateTime("07/02/2024 12:00:00"), 45329.5);
  EXPECT_DOUBLE_EQ(ParseDateTime("07/02/2024"), 45329.0);
  EXPECT_DOUBLE_EQ(ParseDateTime("2024-02-07 12:00"), 45329.5);
  // 07/13/2024 fails because the day comes first and 13 is no month; 31/02/2024 fails because the
  // day is checked against its month.
  for (const char* bad : {"", "abc", "07/02", "31/02/2024", "07/13/2024", "07/02/2024 24:00",
                          "07/02/2024 12:60", "07.02.2024"})
    EXPECT_THROW(ParseDateTime(bad), ConversionError) << bad;
}

TEST(Regional, CurrencyRoundsToTheFourthDecimal) {
  EXPECT_EQ(DoubleToCurrency(12.3456), 123456);
  // The result counts ten-thousandths: 12.34567 scales to 123456.7 and rounds to 123457, and its
  // negative rounds to the mirrored value. -0.00004 scales to -0.4, hence 0.
  EXPECT_EQ(DoubleToCurrency(12.34567), 123457);
  EXPECT_EQ(DoubleToCurrency(-0.00004), 0);
  EXPECT_EQ(DoubleToCurrency(-12.34567), -123457);
  EXPECT_DOUBLE_EQ(CurrencyToDouble(123456), 12.3456);
  EXPECT_THROW(DoubleToCurrency(1e300), ConversionError);
  EXPECT_THROW(DoubleToCurrency(std::numeric_limits<double>::quiet_NaN()), ConversionError);
}

}  // namespace
}  // namespace orvane::rest
