// Fixed-point figures of the order calculations: four decimals held as a count of
// ten-thousandths. Arithmetic is done in extended precision from the counts and rounded once,
// halves to even, when a result is assigned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::services {

class Fixed4 {
 public:
  Fixed4() = default;
  static Fixed4 FromCount(int64_t count) { return Fixed4(count); }
  static Fixed4 Assign(long double value);  // rounds to the nearest ten-thousandth, ties to even
  // Exact parse of a decimal text with '.' or ',' as separator; false when it is no number.
  static bool Parse(std::string_view text, Fixed4& out);

  int64_t Count() const { return count_; }
  long double Value() const { return static_cast<long double>(count_) / 10000.0L; }
  // Text with two decimals, halves away from zero ("2.35" for 2.345, "-2.35" for -2.345).
  std::string TwoDecimals() const;
  std::string FourDecimals() const;

 private:
  explicit Fixed4(int64_t c) : count_(c) {}
  int64_t count_ = 0;
};

}  // namespace orvane::services
