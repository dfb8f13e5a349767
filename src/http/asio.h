// The Asio vocabulary of the network code: coroutine tasks and I/O results.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>

namespace zav::http {

namespace asio = boost::asio;
using boost::system::error_code;

template <class T = void>
using Task = asio::awaitable<T>;

struct IoResult {
  error_code ec;
  std::size_t n = 0;
};

}  // namespace zav::http
