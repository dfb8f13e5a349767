// Aligned console tables of shares, tokens and mint answers: no borders, columns two blanks
// apart, every cell padded to its column's display width (the last one too).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/mint_content.h"
#include "share/share.h"

namespace zav::cli {

std::string padDisplayWidth(std::string_view text, int width);
void printWideRow(std::ostream& out, const std::vector<std::string>& cells, const std::vector<int>& widths);
// Rows are cut or filled to the number of headers; no headers print nothing.
void printWideTable(std::ostream& out, const std::vector<std::string>& headers,
                    const std::vector<std::vector<std::string>>& rows);

void PrintQRCodeShareTable(std::ostream& out, const std::vector<share::Share>& shares);
// Creation times in UTC, whatever the machine's zone.
void PrintShareTokenTable(std::ostream& out, const std::vector<share::ShareToken>& tokens);
// Nothing for an absent answer.
void PrintMintResponse(std::ostream& out, const MintContent* mint);

}  // namespace zav::cli
