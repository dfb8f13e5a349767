// The console questions behind the share commands that change data. Wrong answers are explained
// and asked again without limit; the end of input (also a last line without a line feed) ends the
// sequence with the step's read error and nothing answered so far is used.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "base/error.h"
#include "base/time.h"

namespace zav::cli {

struct ShareCreateAnswers {
  std::string key;  // generated, not asked
  std::int64_t usedTraffic = 0;
  std::int64_t totalTraffic = 0;
  std::optional<base::Instant> expireAt;
  std::string status;
  std::string remark;
};

struct ShareUpdateAnswers {
  std::string key;
  std::int64_t totalTraffic = 0;
  std::optional<base::Instant> expireAt;
  std::string status;
  std::string remark;
};

base::Result<ShareCreateAnswers> ReadQRCodeCreateInput(std::istream& in, std::ostream& out);
base::Result<ShareUpdateAnswers> ReadQRCodeUpdateInput(std::istream& in, std::ostream& out);
base::Result<std::string> ReadQRCodeDeleteKey(std::istream& in, std::ostream& out);

}  // namespace zav::cli
