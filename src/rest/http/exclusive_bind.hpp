// Binding a listening port that no other socket may share: one file for each platform.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace orvane::rest::http {

// Binds the open acceptor `on` to `endpoint` so that a second bind of that port, by this
// process or another, fails while `on` holds it. Throws with the reason when it cannot bind.
void BindExclusive(boost::asio::ip::tcp::acceptor& on,
                   const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace orvane::rest::http
