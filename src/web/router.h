// Router: the route table of the HTTP layer and its matching rules.
//
// A pattern is a path of literal segments and parameters (":id"). Literal
// segments match case-insensitively, trailing slashes of the request path are
// ignored, and a parameter takes exactly one non-empty segment of the raw
// path, without percent-decoding, so "/aliases/fe80::1" gives "fe80::1". A GET
// route also answers HEAD. Routes are tried in the order they were added.
//
// Routes are added before serving starts; afterwards the table is only read,
// from any number of threads, without locks.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "web/http.h"

namespace orvanta::web {

// The methods the layer knows, in the order an Allow header lists them.
inline constexpr std::array<std::string_view, 9> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

bool IsKnownMethod(std::string_view method);

struct RouteOptions {
  // The handler may wait on another service; it runs off the network threads
  // so that it never holds up other connections.
  bool blocking = false;
};

struct Route {
  struct Segment {
    std::string text;  // the literal, or the parameter's name without ":"
    bool param = false;
  };
  std::string method;
  std::string pattern;
  std::vector<Segment> segments;
  Handler handler;
  RouteOptions options;
};

class Router {
 public:
  Router() = default;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  void Add(std::string_view method, std::string_view pattern, Handler handler,
           RouteOptions options = {});
  size_t size() const { return routes_.size(); }

  struct Match {
    const Route* route = nullptr;  // the route to run, or null
    // With no route: the Allow header when some route takes the path with
    // another method (a 405), else empty (a 404).
    std::string allow;
  };
  // Finds the route for `method` on the raw `path` and stores its
  // parameters in `request`.
  Match Find(std::string_view method, std::string_view path, Request* request) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace orvanta::web
