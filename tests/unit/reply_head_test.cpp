// The reply head's rule for replies that carry no body, which the session also follows when it
// drops the body.
#include <gtest/gtest.h>

#include "rest/http/reply_head.hpp"

namespace orvane::rest::http {
namespace {

TEST(ReplyHead, ContentLengthOnlyWhereABodyFollows) {
  const std::pair<int, bool> cases[] = {
      {100, true},  {101, true},  {199, true}, {200, false}, {201, false}, {204, true},
      {205, false}, {303, false}, {304, true}, {404, false}, {500, false}, {503, false},
  };
  for (auto [status, bodiless] : cases) {
    EXPECT_EQ(Bodiless(status), bodiless) << status;
    HttpReply reply;
    reply.status = status;
    reply.body = "abc";
    bool length = ReplyHead(reply).find("\r\nContent-Length: 3\r\n") != std::string::npos;
    EXPECT_EQ(length, !bodiless) << status;
  }
}

}  // namespace
}  // namespace orvane::rest::http
