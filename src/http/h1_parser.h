// HTTP/1.1 message parsing on top of Beast's incremental parser: the head is collected into our own
// structures and body bytes are copied straight into the reader's buffer.
#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <string>

#include "http/asio.h"
#include "http/headers.h"
#include "http/read_buffer.h"
#include "http/stream.h"

namespace zav::http {

template <bool isRequest>
class H1Parser final : public boost::beast::http::basic_parser<isRequest> {
 public:
  using string_view = boost::beast::string_view;

  std::string method;
  std::string target;
  int version = 11;
  int status = 0;
  Headers headers;
  Headers trailers;

  H1Parser() { this->body_limit(boost::none); }

  // Feeds `in` to the parser; returns what it consumed. Body bytes go to the target set by
  // `setBodyTarget` and are counted in `bodyBytes()`.
  std::size_t put(ReadBuffer& in, error_code& ec) {
    std::size_t n = basic::put(in.buffer(), ec);
    in.consume(n);
    return n;
  }
  void setBodyTarget(asio::mutable_buffer target) {
    bodyTarget_ = target;
    bodyBytes_ = 0;
  }
  std::size_t bodyBytes() const { return bodyBytes_; }

 private:
  using basic = boost::beast::http::basic_parser<isRequest>;

  void on_request_impl(boost::beast::http::verb, string_view methodText, string_view targetText,
                       int v, error_code&) override {
    method.assign(methodText.data(), methodText.size());
    target.assign(targetText.data(), targetText.size());
    version = v;
  }
  void on_response_impl(int code, string_view, int v, error_code&) override {
    status = code;
    version = v;
  }
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code&) override {
    Headers& into = inTrailers_ ? trailers : headers;
    into.addCopy({name.data(), name.size()}, {value.data(), value.size()});
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return copyBody(body); }
  void on_chunk_header_impl(std::uint64_t size, string_view, error_code&) override {
    if (size == 0) inTrailers_ = true;
  }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return copyBody(body);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t copyBody(string_view body) {
    std::size_t room = bodyTarget_.size() - bodyBytes_;
    std::size_t n = std::min(room, body.size());
    std::memcpy(static_cast<char*>(bodyTarget_.data()) + bodyBytes_, body.data(), n);
    bodyBytes_ += n;
    return n;
  }

  asio::mutable_buffer bodyTarget_;
  std::size_t bodyBytes_ = 0;
  bool inTrailers_ = false;
};

// Reads body bytes of the message `parser` is parsing, from `in` and then from `stream`.
// Returns n > 0, or n == 0 with eof when the message is complete, or an error.
template <bool isRequest>
Task<IoResult> readH1Body(H1Parser<isRequest>& parser, ReadBuffer& in, Stream& stream,
                          asio::mutable_buffer out) {
  if (out.size() == 0) co_return IoResult{};
  while (!parser.is_done()) {
    parser.setBodyTarget(out);
    if (!in.empty()) {
      error_code ec;
      parser.put(in, ec);
      if (parser.bodyBytes() > 0) co_return IoResult{{}, parser.bodyBytes()};
      if (ec && ec != boost::beast::http::error::need_more) co_return IoResult{ec, 0};
      if (!ec) continue;
    }
    auto r = co_await stream.readSome(in.prepare());
    if (r.ec == asio::error::eof) {
      error_code ec;
      parser.put_eof(ec);
      if (ec) co_return IoResult{ec, 0};
      break;
    }
    if (r.ec) co_return IoResult{r.ec, 0};
    in.commit(r.n);
  }
  co_return IoResult{asio::error::eof, 0};
}

}  // namespace zav::http
