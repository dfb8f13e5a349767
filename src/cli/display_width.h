// Console columns taken by a text, so tables stay aligned with Chinese text in them.
#pragma once

#include <string_view>

namespace zav::cli {

// Grapheme clusters count as wide as their first character of non-zero width: 2 for East Asian
// wide and fullwidth, 0 for combining marks and other zero-width characters, 1 otherwise.
// Characters of ambiguous East Asian width count 1, or 2 when ambiguousWide() says so.
int displayWidth(std::string_view text);
int displayWidth(std::string_view text, bool ambiguousWide);

// Whether ambiguous-width characters take two columns in this run. Terminals here have no code
// page to tell, so the operator says it: ZAV_AMBIGUOUS_WIDE=1 (read once, at first use).
bool ambiguousWide();

}  // namespace zav::cli
