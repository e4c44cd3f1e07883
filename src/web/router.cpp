/*
 * Matches a request's method and raw path against the routes that Router::Add stored. Add splits
 * each pattern into segments and marks ":name" segments as parameters. Find splits the request
 * path the same way and tries the routes in the order they were added. On the first route whose
 * segments and method fit, Find copies that route's parameter values into the request. When some
 * routes fit the path but none takes the method, Find instead gathers the methods those routes
 * take, in kMethods order, into an Allow list.
 */
#include "web/router.h"

#include "common/strings.h"

namespace orvanta::web {
namespace {

// The segments of `path` after its trailing slashes are dropped; "/" and ""
// have none. False when the path does not start with "/".
bool splitPath(std::string_view path, std::vector<std::string_view>* segments) {
  // On false, `*segments` is left untouched, because the clear below has not run yet.
  if (path.empty() || path.front() != '/') return false;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  path.remove_prefix(1);
  segments->clear();
  if (path.empty()) return true;
  while (true) {
    size_t slash = path.find('/');
    // Empty segments in the middle are kept: "/a//b" gives "a", "", "b".
    segments->push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

bool matches(const Route& route, const std::vector<std::string_view>& segments) {
  if (route.segments.size() != segments.size()) return false;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Route::Segment& s = route.segments[i];
    // A parameter takes any non-empty segment, so it never matches the empty middle segment of
    // "/a//b".
    if (s.param ? segments[i].empty() : !EqualsIgnoreCase(s.text, segments[i])) return false;
  }
  return true;
}

bool takesMethod(const Route& route, std::string_view method) {
  return route.method == method || (method == "HEAD" && route.method == "GET");
}

}  // namespace

bool IsKnownMethod(std::string_view method) {
  for (std::string_view m : kMethods) {
    if (m == method) return true;
  }
  return false;
}

void Router::Add(std::string_view method, std::string_view pattern, Handler handler,
                 RouteOptions options) {
  Route route;
  route.method = std::string(method);
  route.pattern = std::string(pattern);
  std::vector<std::string_view> parts;
  splitPath(pattern, &parts);
  for (std::string_view part : parts) {
    bool param = !part.empty() && part.front() == ':';
    route.segments.push_back({std::string(param ? part.substr(1) : part), param});
  }
  route.handler = std::move(handler);
  route.options = options;
  routes_.push_back(std::move(route));
}

Router::Match Router::Find(std::string_view method, std::string_view path, Request* request) const {
  Match match;
  // The vector's capacity is reused across calls on one thread; its views point into `path`, so
  // they hold only while the caller's path does.
  thread_local std::vector<std::string_view> segments;
  if (!splitPath(path, &segments)) return match;

  // One flag per kMethods entry, set for each method that some route with a fitting path would
  // take.
  bool allowed[kMethods.size()] = {};
  bool pathKnown = false;
  for (const Route& route : routes_) {
    if (!matches(route, segments)) continue;
    if (takesMethod(route, method)) {
      for (size_t i = 0; i < segments.size(); ++i) {
        if (route.segments[i].param) request->AddParam(route.segments[i].text, segments[i]);
      }
      match.route = &route;
      return match;
    }
    // Reaching here means the path fits but the method does not, which makes the reply a 405
    // rather than a 404.
    pathKnown = true;
    for (size_t m = 0; m < kMethods.size(); ++m) {
      if (takesMethod(route, kMethods[m])) allowed[m] = true;
    }
  }
  // For example, with routes "GET /rules" and "POST /rules", a DELETE on "/rules" gives the Allow
  // list "GET, HEAD, POST".
  if (!pathKnown) return match;
  for (size_t m = 0; m < kMethods.size(); ++m) {
    if (!allowed[m]) continue;
    if (!match.allow.empty()) match.allow += ", ";
    match.allow += kMethods[m];
  }
  return match;
}

}  // namespace orvanta::web
