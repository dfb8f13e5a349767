/*
 * Dispatches one "cmd qrcode" subcommand. Reads go straight to the admin client and print tables,
 * create and update run the injected interactive actions, and delete runs either way. Png and show
 * render the share's QR payload. The first word picks the branch and the rest are its positional
 * arguments; each branch checks its argument count before any request, and an unknown word returns
 * an error naming it.
 */
#include "cli/qrcode_cmd.h"

#include <fmt/format.h>

#include "cli/admin_client.h"
#include "cli/flags.h"
#include "cli/share_qr.h"
#include "cli/table.h"

namespace zav::cli {

base::Error RunQRCodeSubcommand(const std::string& base, const std::vector<std::string>& words,
                                const QRCodeActions& actions, std::ostream& out, std::ostream& err) {
  if (words.empty()) return base::Error::make("用法: cmd qrcode list|get|create|update|delete|mint|png|show");
  const std::string& sub = words[0];
  // Counts only the arguments after the subcommand word, so arg(i) below is words[i + 1]; for "get
  // abc", argc is 1 and arg(0) is "abc".
  const std::size_t argc = words.size() - 1;
  auto arg = [&](std::size_t i) -> const std::string& { return words[i + 1]; };

  if (sub == "list") {
    auto shares = QRCodeList(base);
    if (shares.err) return shares.err;
    PrintQRCodeShareTable(out, shares.value);
    return {};
  }
  if (sub == "get") {
    if (argc < 1) return base::Error::make("用法: cmd qrcode get <key>");
    auto share = QRCodeGet(base, arg(0));
    if (share.err) return share.err;
    PrintQRCodeShareTable(out, {share.value});
    return {};
  }
  if (sub == "create") {
    if (!actions.create) return base::Error::make("未配置交互创建");
    return actions.create();
  }
  if (sub == "update") {
    if (!actions.update) return base::Error::make("未配置交互更新");
    return actions.update();
  }
  if (sub == "delete") {
    // Without a key, delete falls back to the interactive action, and it fails with the usage line
    // only when that action is absent.
    if (argc < 1) {
      if (!actions.remove) return base::Error::make("用法: cmd qrcode delete <key>");
      return actions.remove();
    }
    if (auto e = QRCodeDelete(base, arg(0))) return e;
    out << fmt::format("删除成功: key={}\n", arg(0));
    out.flush();
    return {};
  }
  if (sub == "mint") {
    if (argc < 3) return base::Error::make("用法: cmd qrcode mint <key> <token_key> <owner>");
    auto mint = QRCodeMint(base, arg(0), arg(1), arg(2));
    if (mint.err) return mint.err;
    PrintMintResponse(out, &mint.value);
    return {};
  }
  if (sub == "reset") {
    if (argc < 4) return base::Error::make("用法: cmd qrcode reset <key> <token_key> <owner> <token>");
    auto reset = QRCodeReset(base, arg(0), arg(1), arg(2), arg(3));
    if (reset.err) return reset.err;
    out << fmt::format("重置成功: token_key={} owner={}\n", reset.value.share.TokenKey, reset.value.share.Owner);
    // The owner token line is printed only when the reset answer carries one.
    if (!reset.value.token.empty()) out << fmt::format("所有者 token 保留: {}\n", reset.value.token);
    out.flush();
    return {};
  }
  if (sub == "tokens") {
    if (argc < 1) return base::Error::make("用法: cmd qrcode tokens <key>");
    auto tokens = QRCodeListTokens(base, arg(0));
    if (tokens.err) return tokens.err;
    PrintShareTokenTable(out, tokens.value);
    return {};
  }
  if (sub == "png") {
    if (argc < 1) return base::Error::make("用法: cmd qrcode png <key> [-o 文件]");
    FlagSet flags("qrcode png", err);
    const std::string* output = flags.String("o", "", "输出 PNG 文件路径");
    // Options are parsed from the words after the key, so "png abc -o x.png" hands FlagSet just
    // "-o x.png"; an empty -o leaves the default file name to QRCodeSharePNG.
    if (auto perr = flags.parse(std::vector<std::string>(words.begin() + 2, words.end()))) return perr;
    return QRCodeSharePNG(out, base, arg(0), *output);
  }
  if (sub == "show") {
    if (argc < 1) return base::Error::make("用法: cmd qrcode show <key>");
    return QRCodeShareShow(out, base, arg(0));
  }
  return base::errorf("未知 qrcode 子指令: {}", sub);
}

}  // namespace zav::cli
