// The exclusive bind on POSIX systems: a bound port is never shared there, and SO_REUSEADDR only
// lets a restart bind while the last run's connections linger in TIME_WAIT.
#include "rest/http/exclusive_bind.hpp"

namespace orvane::rest::http {

void BindExclusive(boost::asio::ip::tcp::acceptor& on,
                   const boost::asio::ip::tcp::endpoint& endpoint) {
  on.set_option(boost::asio::socket_base::reuse_address(true));
  on.bind(endpoint);
}

}  // namespace orvane::rest::http
