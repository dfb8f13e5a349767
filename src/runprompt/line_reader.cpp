/*
 * Reads through std::getline and checks end of input before any other failure, so ErrEOF takes
 * precedence over "read error".
 */
#include "runprompt/line_reader.h"

namespace zav::runprompt {

const base::Error ErrEOF = base::Error::make("EOF");

base::Result<std::string> LineReader::readLine() {
  std::string line;
  std::getline(in_, line);
  if (in_.eof()) return ErrEOF;
  if (in_.fail()) return base::Error::make("read error");
  return line;
}

}  // namespace zav::runprompt
