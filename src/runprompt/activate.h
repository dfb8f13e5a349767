#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "runprompt/line_reader.h"

namespace zav::runprompt {

// Asks for the public host until the answer normalises; the empty text means no public server.
base::Result<std::string> ReadActivatePublicHost(LineReader& in, std::ostream& out,
                                                 int defaultPort);

// Turns an answer such as "1.2.3.4", "HTTPS://example.org:8443/" or "[::1]" into
// "scheme://host:port"; the empty text for an empty answer.
base::Result<std::string> NormalizeActivatePublicHost(std::string_view answer, int defaultPort);

}  // namespace zav::runprompt
