/*
 * Asks the share values on the console through a small Dialogue that writes a prompt and reads one
 * trimmed line. Each read helper loops on its own question until the answer is valid, telling the
 * operator why it was refused, and stops at the first read error, wrapping it with the step's
 * name. The public functions run these helpers in a fixed order and fill the answer struct,
 * returning early on the first failure.
 */
#include "cli/share_prompts.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/strings.h"
#include "share/expire.h"
#include "share/labels.h"
#include "share/share_key.h"

namespace zav::cli {
namespace {

const base::Error ErrEOF = base::Error::make("EOF");
const base::Error ErrReadFailed = base::Error::make("read error");

// One question and answer on the console.
class Dialogue {
 public:
  Dialogue(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  void say(std::string_view line) {
    out_ << line << '\n';
    out_.flush();
  }

  // Writes the prompt and reads one answer, trimmed. Only a line ended by a line feed counts.
  base::Result<std::string> ask(std::string_view prompt) {
    out_ << prompt;
    out_.flush();
    std::string line;
    std::getline(in_, line);
    if (in_.eof()) return ErrEOF;
    if (!in_) return ErrReadFailed;
    return std::string(base::trimSpace(line));
  }

 private:
  std::istream& in_;
  std::ostream& out_;
};

// Decimal numbers as the operator types them: an optional sign, fraction and exponent.
std::optional<double> parseDecimal(std::string_view text) {
  // from_chars takes no leading plus, so one is removed here; a second one, as in "++1", is still
  // refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole text must be consumed: "1.5GB" stops at "G" and is refused rather than read as 1.5.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

base::Result<std::int64_t> readTotalTrafficGB(Dialogue& d) {
  // The byte count must stay below 2^63 so the result fits an int64; the check multiplies by
  // BytesPerGB first and refuses anything at or over this bound.
  constexpr double limit = 9223372036854775808.0;  // 2^63
  for (;;) {
    auto answer = d.ask("请输入总流量（GB）: ");
    if (answer.err) return base::wrapf(answer.err, "读取总流量失败: {}");
    if (answer.value.empty()) {
      d.say("总流量不能为空");
      continue;
    }
    auto gb = parseDecimal(answer.value);
    // NaN, infinities, negatives and amounts whose byte count would reach 2^63 are all re-asked,
    // e.g. "-1" or "inf".
    if (!gb || !std::isfinite(*gb) || *gb < 0 || !(*gb * static_cast<double>(share::BytesPerGB) < limit)) {
      d.say("无效 GB 数值，请输入 ≥0 的数字，如 1 或 1.5");
      continue;
    }
    const std::int64_t bytes = share::GBToBytes(*gb);
    d.say(fmt::format("  -> 已换算为 {} 字节", bytes));
    return bytes;
  }
}

base::Result<std::optional<base::Instant>> readOptionalExpireDate(Dialogue& d) {
  const std::string prompt = fmt::format("请输入到期时间（{}，可空=永久；须晚于今天）: ", share::ExpireDateSample);
  for (;;) {
    auto answer = d.ask(prompt);
    if (answer.err) return base::wrapf(answer.err, "读取到期时间失败: {}");
    // An empty answer means no expiry and is returned at once, without validation.
    if (answer.value.empty()) return std::optional<base::Instant>();
    auto parsed = share::ParseExpireDate(answer.value);
    if (parsed.err) {
      d.say(parsed.err.message());
      continue;
    }
    // Parsing and the after-today rule are checked separately, so each refusal prints its own
    // message before the question is asked again.
    if (auto err = share::ValidateExpireDateAfterToday(parsed.value)) {
      d.say(err.message());
      continue;
    }
    return parsed.value;
  }
}

base::Result<std::string> readStatusChoice(Dialogue& d, std::optional<std::int64_t> def) {
  // With a default, the prompt shows it in brackets and an empty answer takes it; create passes 0,
  // so Enter there means 0, while update passes none and empty answers are re-asked.
  const std::string prompt =
      def ? fmt::format("请输入状态 [0=启用 1=禁用] [{}]: ", *def) : std::string("请输入状态 [0=启用 1=禁用]: ");
  for (;;) {
    auto answer = d.ask(prompt);
    if (answer.err) return base::wrapf(answer.err, "读取状态失败: {}");
    std::optional<std::int64_t> choice;
    if (answer.value.empty()) {
      if (!def) {
        d.say("状态不能为空，请输入 0 或 1");
        continue;
      }
      choice = def;
    } else {
      choice = parseInteger(answer.value);
      if (!choice) {
        d.say("无效输入，请输入 0 或 1");
        continue;
      }
    }
    // A number that parses but that StatusFromChoice refuses gets the 0-or-1 hint; the returned
    // value is the status text StatusFromChoice produced, not the digit.
    auto status = share::StatusFromChoice(*choice);
    if (status.err) {
      d.say("状态请输入 0 或 1（0=启用 1=禁用）");
      continue;
    }
    return status.value;
  }
}

base::Result<std::string> readRequiredString(Dialogue& d, std::string_view label, std::string_view def) {
  const std::string prompt =
      def.empty() ? fmt::format("请输入 {}: ", label) : fmt::format("请输入 {} [{}]: ", label, def);
  for (;;) {
    auto answer = d.ask(prompt);
    if (answer.err) return base::wrapf(answer.err, "读取 {} 失败: {}", label);
    // A non-empty answer wins over the default; the question is repeated only when both are empty.
    if (!answer.value.empty()) return answer.value;
    if (!def.empty()) return std::string(def);
    d.say(fmt::format("{} 不能为空", label));
  }
}

// Asked once: an empty answer is a valid result, so there is no retry loop.
base::Result<std::string> readOptionalString(Dialogue& d, std::string_view label) {
  auto answer = d.ask(fmt::format("请输入 {}: ", label));
  if (answer.err) return base::wrapf(answer.err, "读取 {} 失败: {}", label);
  return answer.value;
}

constexpr std::string_view remarkLabel = "备注（可空）";

}  // namespace

base::Result<ShareCreateAnswers> ReadQRCodeCreateInput(std::istream& in, std::ostream& out) {
  Dialogue d(in, out);
  d.say("请依次输入创建参数：");
  ShareCreateAnswers a;
  // The key is generated before any question, so a failure here ends creation without prompting.
  auto key = share::NewShareKey();
  if (key.err) return base::wrapf(key.err, "生成主键: {}");
  a.key = key.value;
  d.say(fmt::format("已生成主键 key: {}", a.key));
  auto total = readTotalTrafficGB(d);
  if (total.err) return total.err;
  a.totalTraffic = total.value;
  auto expire = readOptionalExpireDate(d);
  if (expire.err) return expire.err;
  a.expireAt = expire.value;
  auto status = readStatusChoice(d, 0);
  if (status.err) return status.err;
  a.status = status.value;
  auto remark = readOptionalString(d, remarkLabel);
  if (remark.err) return remark.err;
  a.remark = remark.value;
  return a;
}

base::Result<ShareUpdateAnswers> ReadQRCodeUpdateInput(std::istream& in, std::ostream& out) {
  Dialogue d(in, out);
  d.say("请依次输入更新参数：");
  ShareUpdateAnswers a;
  auto key = readRequiredString(d, "主键 key（要更新的记录）", "");
  if (key.err) return key.err;
  a.key = key.value;
  auto total = readTotalTrafficGB(d);
  if (total.err) return total.err;
  a.totalTraffic = total.value;
  auto expire = readOptionalExpireDate(d);
  if (expire.err) return expire.err;
  a.expireAt = expire.value;
  auto status = readStatusChoice(d, std::nullopt);
  if (status.err) return status.err;
  a.status = status.value;
  auto remark = readOptionalString(d, remarkLabel);
  if (remark.err) return remark.err;
  a.remark = remark.value;
  return a;
}

base::Result<std::string> ReadQRCodeDeleteKey(std::istream& in, std::ostream& out) {
  Dialogue d(in, out);
  return readRequiredString(d, "主键 key（要删除的记录）", "");
}

}  // namespace zav::cli
