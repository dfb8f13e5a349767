/*
 * Builds the help text for the cmd subcommands, headed by admin::BaseURL of the given address.
 */
#include "cli/cmd_usage.h"

#include <fmt/format.h>

#include "admin/base_url.h"

namespace zav::cli {

std::string CmdUsage(std::string_view adminURL) {
  // Column layout is part of the interface; keep the blanks as they are.
  return fmt::format(
      "cmd 子命令（管理端默认 {}，须先 run 启动服务）:\n"
      "\n"
      "  二维码 Share:\n"
      "    qrcode list             GET  /qrcode/shares\n"
      "    qrcode get <key>        GET  /qrcode/shares/{{key}}\n"
      "    qrcode create           POST /qrcode/shares    （交互输入）\n"
      "    qrcode update           PUT  /qrcode/shares/{{key}} （交互输入）\n"
      "    qrcode delete           DELETE /qrcode/shares/{{key}} （交互输入 key）\n"
      "    qrcode delete <key>     DELETE /qrcode/shares/{{key}}\n"
      "    qrcode mint <key> <token_key> <owner>  GET /qrcode/mint/{{key}}\n"
      "    qrcode reset <key> <token_key> <owner> <token> POST /qrcode/shares/{{key}}/reset\n"
      "    qrcode tokens <key>       GET  /qrcode/shares/{{key}}/tokens\n"
      "    qrcode png <key> [-o]   生成 Share 二维码 PNG（已存在则跳过）\n"
      "    qrcode show <key>       控制台打印 Share 二维码（不生成图片）\n"
      "\n"
      "  其他:\n"
      "    open                    打开 Web 管理页 GET /\n",
      admin::BaseURL(adminURL));
}

}  // namespace zav::cli
