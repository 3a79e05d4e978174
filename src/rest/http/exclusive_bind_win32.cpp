// The exclusive bind on Windows: SO_EXCLUSIVEADDRUSE.
#include <stdexcept>
#include <string>

#include "rest/http/exclusive_bind.hpp"

namespace orvane::rest::http {

namespace net = boost::asio;

void BindExclusive(net::ip::tcp::acceptor& on, const net::ip::tcp::endpoint& endpoint) {
  // On Windows SO_REUSEADDR would let a second process bind the same port and take half of
  // its connections; exclusive use makes the second bind fail as it does elsewhere.
  on.set_option(net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
  boost::system::error_code bind_error;
  on.bind(endpoint, bind_error);
  if (bind_error == net::error::address_in_use || bind_error == net::error::access_denied)
    throw std::runtime_error("Port " + std::to_string(endpoint.port()) + " is already in use");
  if (bind_error) throw boost::system::system_error(bind_error);
}

}  // namespace orvane::rest::http
