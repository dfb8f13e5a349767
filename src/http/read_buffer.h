#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "http/asio.h"

namespace zav::http {

// Bytes read from a stream and not yet consumed; storage is reused for the whole connection.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t initial = 16 * 1024) : storage_(initial) {}

  std::string_view data() const { return {storage_.data() + begin_, end_ - begin_}; }
  asio::const_buffer buffer() const { return asio::buffer(storage_.data() + begin_, end_ - begin_); }
  std::size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Free space for at least `min` bytes after the data, compacting or growing as needed.
  asio::mutable_buffer prepare(std::size_t min = 4096) {
    if (storage_.size() - end_ < min) {
      if (begin_ > 0) {
        std::memmove(storage_.data(), storage_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      if (storage_.size() - end_ < min) storage_.resize(std::max(storage_.size() * 2, end_ + min));
    }
    return asio::buffer(storage_.data() + end_, storage_.size() - end_);
  }
  void commit(std::size_t n) { end_ += n; }
  std::string take() {
    std::string out(data());
    begin_ = end_ = 0;
    return out;
  }

 private:
  std::vector<char> storage_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace zav::http
