// Reply framing: the dispatch outcome becomes the reply body by data mode, binary-request and
// compression flags.
#pragma once

#include <string>
#include <string_view>

#include "rest/dispatch.hpp"

namespace orvane::rest::http {

struct FramedReply {
  int status = 200;
  std::string body;
  // Set only for compressed replies whose status is not 200: sent, uncompressed, in place of
  // the body when the reply is complete.
  std::string reply_string;
  bool has_reply_string = false;
};

// Takes the outcome's result (left empty).
FramedReply FrameReply(DispatchOutcome& outcome, RequestParams& params, const RequestFlags& flags,
                       RequestMethod kind);

// zlib stream (level 1) of an 8-byte little-endian length followed by the bytes.
std::string CompressReply(std::string_view bytes);

inline constexpr std::string_view kAsyncReply =
    "{\"status\":\"OK\", \"assyncmsg\":\"AssyncCommand Executed\"}";

}  // namespace orvane::rest::http
