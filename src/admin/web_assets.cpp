/*
 * Looks up embedded web console files by exact name and picks a content type from the file
 * extension.
 */
#include "admin/web_assets.h"

namespace zav::admin {

const WebAsset* findWebAsset(std::string_view name) {
  for (const auto& a : webAssets()) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// The extension is the text from the last dot, so "a.min.js" gives ".js". A name without a dot, or
// with an unlisted or upper-case extension, gets octet-stream.
std::string_view webContentType(std::string_view name) {
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

}  // namespace zav::admin
