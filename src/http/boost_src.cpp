// The compiled implementation of Asio and Beast (BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION are defined on tessary_http), built once.
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange (Boost 1.74)

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
