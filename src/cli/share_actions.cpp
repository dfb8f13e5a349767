/*
 * Each interactive share command first collects its values through the console prompts, then makes
 * one admin call with them and prints the record the service returned, or the deleted key. Any
 * read or request error is returned as is and nothing is printed for it.
 */
#include "cli/share_actions.h"

#include <fmt/format.h>

#include "cli/admin_client.h"
#include "cli/share_prompts.h"
#include "cli/table.h"

namespace zav::cli {

base::Error runQRCodeCreate(const std::string& base, std::istream& in, std::ostream& out) {
  auto a = ReadQRCodeCreateInput(in, out);
  if (a.err) return a.err;
  // Created records start with usedTraffic 0, since the prompts never set it.
  auto created =
      QRCodeCreate(base, a.value.key, a.value.usedTraffic, a.value.totalTraffic, a.value.expireAt, a.value.status,
                   a.value.remark);
  if (created.err) return created.err;
  out << "创建成功:\n";
  PrintQRCodeShareTable(out, {created.value});
  return {};
}

base::Error runQRCodeUpdate(const std::string& base, std::istream& in, std::ostream& out) {
  auto a = ReadQRCodeUpdateInput(in, out);
  if (a.err) return a.err;
  auto updated = QRCodeUpdate(base, a.value.key, a.value.totalTraffic, a.value.expireAt, a.value.status, a.value.remark);
  if (updated.err) return updated.err;
  out << "更新成功:\n";
  PrintQRCodeShareTable(out, {updated.value});
  return {};
}

base::Error runQRCodeDelete(const std::string& base, std::istream& in, std::ostream& out) {
  auto key = ReadQRCodeDeleteKey(in, out);
  if (key.err) return key.err;
  if (auto err = QRCodeDelete(base, key.value)) return err;
  out << fmt::format("删除成功: key={}\n", key.value);
  out.flush();
  return {};
}

}  // namespace zav::cli
