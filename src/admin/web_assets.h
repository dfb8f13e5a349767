// The web console's files, compiled into the program so it serves them without a folder on disk.
#pragma once

#include <span>
#include <string_view>

namespace zav::admin {

struct WebAsset {
  std::string_view name;  // file name, no folders: "index.html", "app.js", ...
  std::string_view data;
};

// Every embedded file (generated at build time).
std::span<const WebAsset> webAssets();
// The file with exactly this name, or null.
const WebAsset* findWebAsset(std::string_view name);
// Content type chosen from the name's extension, as a static file server would.
std::string_view webContentType(std::string_view name);

}  // namespace zav::admin
