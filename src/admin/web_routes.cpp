/*
 * Registers the console page at "/" and the embedded files under "/static/", and serves each
 * file's body from the compiled-in assets.
 */
#include "admin/web_routes.h"

#include <algorithm>

#include "admin/reply.h"
#include "admin/router.h"
#include "admin/web_assets.h"
#include "base/log.h"
#include "base/url.h"

namespace zav::admin {
namespace {

constexpr std::string_view staticPrefix = "/static/";

http::Task<void> serveAsset(http::ResponseWriter& w, const WebAsset& a) {
  co_await http::writeSimple(w, 200, webContentType(a.name), a.data);
}

http::Task<void> handlePage(http::Request&, http::ResponseWriter& w, const RouteParams&) {
  const WebAsset* page = findWebAsset("index.html");
  if (page == nullptr) {
    co_await writeError(w, 404, "404 page not found");
    co_return;
  }
  co_await http::writeSimple(w, 200, "text/html; charset=utf-8", page->data);
}

http::Task<void> handleStatic(http::Request& req, http::ResponseWriter& w, const RouteParams&) {
  std::string_view raw = req.path;
  // Strips the prefix, clamped to the path's length; e.g. "/static/app.js" leaves "app.js". The
  // unescaped remainder is looked up as one file name.
  raw.remove_prefix(std::min(raw.size(), staticPrefix.size()));
  auto name = base::unescapePathSegment(raw);
  if (name.err) {
    // A path that cannot be unescaped is answered as not found.
    co_await writeError(w, 404, "404 page not found");
    co_return;
  }
  // The folder itself is served as its index page, and the index page's own name points back
  // at the folder, so the page has one address under /static/.
  if (name.value.empty()) name.value = "index.html";
  else if (name.value == "index.html") {
    // The Location is relative: from /static/index.html, "./" resolves to /static/.
    w.header().set("Location", "./");
    co_await http::writeSimple(w, 301, "text/html; charset=utf-8", "");
    co_return;
  }
  const WebAsset* a = findWebAsset(name.value);
  if (a == nullptr) {
    co_await writeError(w, 404, "404 page not found");
    co_return;
  }
  co_await serveAsset(w, *a);
}

}  // namespace

void registerWebRoutes(Router& r) {
  // Stops the program with a fatal log when the page is not embedded, before any route is added.
  if (findWebAsset("index.html") == nullptr) base::log::fatal("admin web fs: index.html is not embedded");
  r.handle("GET", std::string(staticPrefix), handleStatic);
  r.handle("GET", "/", handlePage);
}

}  // namespace zav::admin
