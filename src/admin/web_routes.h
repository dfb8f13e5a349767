// The web console's routes on the admin server: the page at "/" and its files under "/static/".
#pragma once

namespace zav::admin {

class Router;

// Registered after the share routes; the public server never gets these.
void registerWebRoutes(Router& r);

}  // namespace zav::admin
