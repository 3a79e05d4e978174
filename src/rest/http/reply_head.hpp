// The bytes the listener writes ahead of a reply's body, and the short replies it writes on its
// own (limits, a busy server). Free of Boost.Beast, for the session and the accept loop alike.
#pragma once

#include <string>
#include <string_view>

#include "rest/http/request.hpp"

namespace orvane::rest::http {

// Replies that carry no body and no Content-Length: 1xx, 204 No Content, 304 Not Modified.
bool Bodiless(int status);

// The status line and headers of a reply, written in one piece with the body beside it. A
// header the handler gives replaces one of the same name; Connection and Content-Length are
// always the server's.
std::string ReplyHead(const HttpReply& reply);

// A whole plain-text reply of the server's own, head and body.
std::string CannedReply(int status, std::string_view body);

}  // namespace orvane::rest::http
