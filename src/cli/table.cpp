/*
 * Prints borderless tables: printWideTable sets each column to the widest display width among its
 * header and cells. printWideRow pads every cell to that width by displayWidth rather than byte
 * count, joining cells with two blanks. The share, token and mint printers only turn their records
 * into rows of strings and prepare the console before printing.
 */
#include "cli/table.h"

#include <fmt/format.h>

#include "base/time.h"
#include "cli/display_width.h"
#include "platform/console.h"
#include "share/expire.h"
#include "share/labels.h"

namespace zav::cli {
namespace {

// YYYY-MM-DD hh:mm:ss in UTC.
std::string formatUTC(base::Instant t) {
  const base::Day day = base::utcDay(t);
  // Seconds since UTC midnight of that day, floored, e.g. 3725 gives 01:02:05.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t - std::chrono::sys_days(day)).count();
  return fmt::format("{} {:02}:{:02}:{:02}", base::formatDay(day), secs / 3600, secs / 60 % 60, secs % 60);
}

}  // namespace

std::string padDisplayWidth(std::string_view text, int width) {
  std::string out(text);
  const int w = displayWidth(text);
  // Text already at or over the width is returned as is, never cut, so an overlong cell pushes the
  // following columns to the right.
  if (w < width) out.append(static_cast<std::size_t>(width - w), ' ');
  return out;
}

void printWideRow(std::ostream& out, const std::vector<std::string>& cells, const std::vector<int>& widths) {
  std::string line;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) line += "  ";
    // A row shorter than widths gets blank padded cells, so every line has the full number of
    // columns.
    line += padDisplayWidth(i < cells.size() ? std::string_view(cells[i]) : std::string_view(), widths[i]);
  }
  line += '\n';
  out << line;
}

void printWideTable(std::ostream& out, const std::vector<std::string>& headers,
                    const std::vector<std::vector<std::string>>& rows) {
  if (headers.empty()) return;
  std::vector<int> widths;
  widths.reserve(headers.size());
  for (const auto& h : headers) widths.push_back(displayWidth(h));
  for (const auto& row : rows) {
    // Cells beyond the header count do not widen any column and are dropped when printing.
    for (std::size_t i = 0; i < row.size() && i < headers.size(); ++i) {
      widths[i] = std::max(widths[i], displayWidth(row[i]));
    }
  }
  printWideRow(out, headers, widths);
  for (const auto& row : rows) {
    std::vector<std::string> cells(headers.size());
    for (std::size_t i = 0; i < row.size() && i < headers.size(); ++i) cells[i] = row[i];
    printWideRow(out, cells, widths);
  }
  out.flush();
}

void PrintQRCodeShareTable(std::ostream& out, const std::vector<share::Share>& shares) {
  platform::PrepareOutput();
  std::vector<std::vector<std::string>> rows;
  rows.reserve(shares.size());
  for (const auto& s : shares) {
    // An empty owner is shown as "-" so the column is never blank.
    rows.push_back({std::to_string(s.ID), s.Key, s.TokenKey, s.Owner.empty() ? "-" : s.Owner,
                    share::FormatTrafficGB(s.UsedTraffic), share::FormatTrafficGB(s.TotalTraffic),
                    share::FormatExpireAt(s.ExpireAt), share::StatusLabel(s.Status), s.Remark});
  }
  printWideTable(out, {"序号", "主键", "token_key", "所有者", "已使用流量(GB)", "总流量(GB)", "到期时间", "状态", "备注"},
                 rows);
}

void PrintShareTokenTable(std::ostream& out, const std::vector<share::ShareToken>& tokens) {
  platform::PrepareOutput();
  std::vector<std::vector<std::string>> rows;
  rows.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Rows are numbered from 1 in the order the tokens arrived, not by any token field.
    rows.push_back({std::to_string(i + 1), tokens[i].Owner, tokens[i].Token, formatUTC(tokens[i].CreatedAt)});
  }
  printWideTable(out, {"序号", "操作者", "token", "创建时间"}, rows);
}

void PrintMintResponse(std::ostream& out, const MintContent* mint) {
  platform::PrepareOutput();
  // The console is prepared even when there is nothing to print.
  if (mint == nullptr) return;
  const MintContent& m = *mint;
  printWideTable(out, {"token", "ip", "http", "grpc", "ws", "tcp", "tcpSetup", "ping", "tcpUpstream", "isOwner", "reset"},
                 {{m.Token, m.IP, std::to_string(m.HTTP), std::to_string(m.GRPC), std::to_string(m.WS),
                   std::to_string(m.TCP), m.TCPSetup, m.Ping, m.TCPUpstream, std::to_string(m.IsOwner), m.Reset}});
}

}  // namespace zav::cli
