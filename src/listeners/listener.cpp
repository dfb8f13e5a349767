/*
 * Checks listener records and derives what a serving task needs from one: whether to terminate
 * TLS, the upstream scheme and the kind. Validate stops at the first broken rule. ValidateList
 * runs Validate on each record and tracks names in a set, so a record's own rule error is reported
 * before a duplicate name.
 */
#include "listeners/listener.h"

#include <set>

#include "base/quote.h"

namespace zav::listeners {

const base::Error ErrNameRequired = base::Error::make("name 必填");
const base::Error ErrListenRequired = base::Error::make("listen 必填");
const base::Error ErrInvalidMode = base::Error::make("mode 必须是 tcp 或 http");
const base::Error ErrTCPModeNeedsTCPKind =
    base::Error::make("mode=tcp 时 upstream_kind 必须为 tcp");
const base::Error ErrHTTPModeRejectsTCPKind =
    base::Error::make("mode=http 时 upstream_kind 不能为 tcp");
const base::Error ErrEmptyListenerList = base::Error::make("listener 列表不能为空");

base::Error Validate(const Listener& l) {
  if (l.Name.empty()) return ErrNameRequired;
  if (l.Listen.empty()) return ErrListenRequired;
  // The kind is checked before the mode, so a record with kind "udp" and mode "x" reports
  // ErrInvalidUpstreamKind.
  if (auto err = ValidateUpstreamKind(Kind(l))) return err;
  if (l.Mode != ModeTCP && l.Mode != ModeHTTP) return ErrInvalidMode;
  if (l.Mode == ModeTCP && l.UpstreamKind != kinds::TCP) return ErrTCPModeNeedsTCPKind;
  if (l.Mode == ModeHTTP && l.UpstreamKind == kinds::TCP) return ErrHTTPModeRejectsTCPKind;
  return {};
}

base::Error ValidateList(const std::vector<Listener>& list) {
  if (list.empty()) return ErrEmptyListenerList;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The record's own rules come first, so a broken duplicate reports its rule, not the name.
    if (auto err = Validate(list[i])) return base::wrapf(err, "listeners[{}]: {}", i);
    // Names compare exactly and case-sensitively; for names "a", "b", "a" the error names index 2,
    // the later copy.
    if (!seen.insert(list[i].Name).second) {
      return base::errorf("listeners[{}]: 重复的 name {}", i, base::quote(list[i].Name));
    }
  }
  return {};
}

bool EdgeTLSEnabled(const Listener& l) {
  return l.TLS && !l.TLS->CertFile.empty() && !l.TLS->KeyFile.empty();
}

std::string UpstreamScheme(const Listener& l) {
  // An UpstreamTLS that is present but has Enabled false still gives "http".
  return l.UpstreamTLS && l.UpstreamTLS->Enabled ? "https" : "http";
}

UpstreamKind Kind(const Listener& l) { return UpstreamKind{l.UpstreamKind}; }

}  // namespace zav::listeners
