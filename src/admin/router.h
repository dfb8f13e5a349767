// Routing by method and path pattern for the admin and public servers. "{key}" stands for one
// path segment (handed to the handler decoded); a pattern ending in "/" (other than "/" itself)
// matches every path below it. GET routes also answer HEAD. A path that some route matches with
// another method gets 405 with an Allow header; no match at all gets 404.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/message.h"

namespace zav::admin {

struct RouteParams {
  std::string key;  // the decoded "{key}" segment, if the pattern has one
};

using RouteHandler = std::function<http::Task<void>(http::Request&, http::ResponseWriter&, const RouteParams&)>;

class Router {
 public:
  void handle(std::string method, std::string pattern, RouteHandler handler);
  http::Task<void> serve(http::Request& req, http::ResponseWriter& w) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{key}" marks the parameter
    bool prefix = false;
    RouteHandler handler;
  };
  static bool match(const Route& r, const std::vector<std::string_view>& path, RouteParams& params);
  std::vector<Route> routes_;
};

}  // namespace zav::admin
