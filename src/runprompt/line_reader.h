#pragma once

#include <istream>
#include <string>

#include "base/error.h"

namespace zav::runprompt {

// The end of input, also when it cuts a line short.
extern const base::Error ErrEOF;

// Hands out one answer line at a time from one input. All start-up questions share a single
// reader so that whatever the stream has buffered beyond one line stays there for the next
// question, whether the input is a console or a pipe.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in) {}

  // The next line without its line feed. A last line without a line feed is not an answer: the
  // operator never confirmed it, so it is reported as the end of input.
  base::Result<std::string> readLine();

 private:
  std::istream& in_;
};

}  // namespace zav::runprompt
