/*
 * Converts a token record to and from a JSON object with share_key, owner and created_at. Writing
 * leaves out an empty owner and formats the time with nanoseconds. Reading stops at the first
 * field read that fails, and an empty created_at string leaves CreatedAt at its default instead of
 * failing.
 */
#include "share/token_record.h"

#include <boost/json.hpp>

#include "base/json.h"
#include "base/quote.h"

namespace zav::share {
namespace json = base::json;

std::string marshalTokenRecord(const tokenRecord& r) {
  json::Writer w;
  w.beginObject();
  w.key("share_key").string(r.ShareKey);
  if (!r.Owner.empty()) w.key("owner").string(r.Owner);
  w.key("created_at").string(base::formatRFC3339Nano(r.CreatedAt));
  w.endObject();
  return w.take();
}

Result<tokenRecord> unmarshalTokenRecord(std::string_view text) {
  auto o = json::parseObject(text);
  if (o.err) return o.err;
  tokenRecord r;
  Error err;
  if ((err = json::readString(o.value, "share_key", r.ShareKey)) ||
      (err = json::readString(o.value, "owner", r.Owner))) {
    return err;
  }
  std::string created;
  if ((err = json::readString(o.value, "created_at", created))) return err;
  if (!created.empty()) {
    auto at = base::parseRFC3339(created);
    if (!at) return base::errorf("parsing time {} as RFC 3339: invalid", base::quote(created));
    r.CreatedAt = *at;
  }
  return r;
}

}  // namespace zav::share
