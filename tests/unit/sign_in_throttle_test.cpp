// The per-address sign-in throttle, on a clock of the test's own.
#include "rest/http/sign_in_throttle.hpp"

#include <gtest/gtest.h>

namespace orvane::rest::http {
namespace {

using Clock = SignInThrottle::Clock;
using std::chrono::milliseconds;

TEST(SignInThrottle, AfterTenFailuresOnePasswordASecondFromThatAddressOnly) {
  SignInThrottle t;
  const Clock::time_point t0{};
  int wait = 0;
  for (int i = 0; i < SignInThrottle::kFreeFailures; ++i) {
    ASSERT_TRUE(t.MayCheck("10.0.0.1", t0, wait)) << i;
    t.Failed("10.0.0.1", t0);
  }
  EXPECT_FALSE(t.MayCheck("10.0.0.1", t0 + milliseconds(300), wait));
  EXPECT_EQ(wait, 1);
  EXPECT_TRUE(t.MayCheck("10.0.0.2", t0 + milliseconds(300), wait));  // another address at once
  EXPECT_TRUE(t.MayCheck("10.0.0.1", t0 + milliseconds(1000), wait));
  t.Failed("10.0.0.1", t0 + milliseconds(1000));
  EXPECT_FALSE(t.MayCheck("10.0.0.1", t0 + milliseconds(1500), wait));

  // A success (another phone behind the same carrier address) clears the count.
  t.Succeeded("10.0.0.1");
  EXPECT_TRUE(t.MayCheck("10.0.0.1", t0 + milliseconds(1500), wait));

  // So does a long pause.
  for (int i = 0; i < 20; ++i) t.Failed("10.0.0.3", t0);
  EXPECT_FALSE(t.MayCheck("10.0.0.3", t0 + milliseconds(10), wait));
  EXPECT_TRUE(t.MayCheck("10.0.0.3", t0 + SignInThrottle::kForgetAfter, wait));
}

TEST(SignInThrottle, TheTableOfAddressesIsBoundedAndTheLogRateToo) {
  SignInThrottle t(2);
  const Clock::time_point t0{};
  int wait = 0;
  for (int i = 0; i < 20; ++i) t.Failed("a", t0);
  for (int i = 0; i < 20; ++i) t.Failed("b", t0 + milliseconds(1));
  t.Failed("c", t0 + milliseconds(2));  // full: the address seen longest ago goes
  EXPECT_TRUE(t.MayCheck("a", t0 + milliseconds(3), wait));
  EXPECT_FALSE(t.MayCheck("b", t0 + milliseconds(3), wait));

  int left_out = 0, written = 0;
  for (int i = 0; i < 50; ++i) written += t.ShouldLog(t0 + milliseconds(i), left_out);
  EXPECT_EQ(written, SignInThrottle::kLogLinesPerSecond);
  EXPECT_TRUE(t.ShouldLog(t0 + milliseconds(1000), left_out));
  EXPECT_EQ(left_out, 50 - SignInThrottle::kLogLinesPerSecond);
}

}  // namespace
}  // namespace orvane::rest::http
