#include "admin/router.h"

#include <algorithm>

#include "admin/reply.h"
#include "base/url.h"

namespace zav::admin {
namespace {

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

void Router::handle(std::string method, std::string pattern, RouteHandler handler) {
  Route r;
  r.method = std::move(method);
  r.prefix = pattern.size() > 1 && pattern.back() == '/';
  if (r.prefix) pattern.pop_back();
  for (auto seg : splitPath(pattern)) r.segments.emplace_back(seg);
  r.handler = std::move(handler);
  routes_.push_back(std::move(r));
}

bool Router::match(const Route& r, const std::vector<std::string_view>& path, RouteParams& params) {
  if (r.prefix ? path.size() <= r.segments.size() : path.size() != r.segments.size()) return false;
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    if (r.segments[i] == "{key}") {
      if (path[i].empty()) return false;
      auto decoded = base::unescapePathSegment(path[i]);
      if (decoded.err) return false;
      params.key = std::move(decoded.value);
    } else if (r.segments[i] != path[i]) {
      return false;
    }
  }
  return true;
}

http::Task<void> Router::serve(http::Request& req, http::ResponseWriter& w) const {
  const auto path = splitPath(req.path);
  std::vector<std::string> allowed;
  for (const auto& r : routes_) {
    RouteParams params;
    if (!match(r, path, params)) continue;
    if (r.method == req.method || (r.method == "GET" && req.method == "HEAD")) {
      co_await r.handler(req, w, params);
      co_return;
    }
    allowed.push_back(r.method);
    if (r.method == "GET") allowed.emplace_back("HEAD");
  }
  if (allowed.empty()) {
    co_await writeError(w, 404, "404 page not found");
    co_return;
  }
  std::sort(allowed.begin(), allowed.end());
  allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
  std::string list;
  for (const auto& m : allowed) list += (list.empty() ? "" : ", ") + m;
  w.header().set("Allow", list);
  co_await writeError(w, 405, "Method Not Allowed");
}

}  // namespace zav::admin
