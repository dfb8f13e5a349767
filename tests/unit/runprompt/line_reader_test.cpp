#include "runprompt/line_reader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zav::runprompt {
namespace {

TEST(LineReader, OneLinePerCallAndEndOfInputIsAnError) {
  std::istringstream in("first\n\nthird\r\npartial");
  LineReader r(in);
  EXPECT_EQ(r.readLine().value, "first");
  EXPECT_EQ(r.readLine().value, "");
  EXPECT_EQ(r.readLine().value, "third\r");
  // An unconfirmed last line is not an answer.
  auto last = r.readLine();
  EXPECT_TRUE(last.err.is(ErrEOF));
  EXPECT_EQ(last.err.message(), "EOF");
  EXPECT_TRUE(r.readLine().err.is(ErrEOF));
}

TEST(LineReader, LeavesTheRestOfTheStreamForTheNextReader) {
  // Nothing beyond one line is taken, so a second reader (or a later question) continues exactly.
  std::istringstream in("a\nb\nc\n");
  {
    LineReader first(in);
    EXPECT_EQ(first.readLine().value, "a");
  }
  LineReader second(in);
  EXPECT_EQ(second.readLine().value, "b");
  EXPECT_EQ(second.readLine().value, "c");
}

}  // namespace
}  // namespace zav::runprompt
