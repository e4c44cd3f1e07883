/*
 * Checks the router against the API's route table, using handlers that do nothing. Find either
 * returns the matching route and fills the request's parameters, or returns no route with an allow
 * list; Dump turns that into one short string per case. A non-empty allow list means 405, an empty
 * one means 404. The cases pin down path normalisation, case-insensitive literal segments, HEAD
 * served by GET routes, raw parameter values and first-added-wins order.
 */
#include "web/router.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvanta::web {
namespace {

// The API's route table, without handlers.
void AddApiRoutes(Router* r) {
  // The Allow lists in the cases come out in a fixed method order, not registration order. DELETE
  // /rules is added before PUT, yet the list reads "PUT, DELETE".
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/"},
      {"GET", "/contacts"},
      {"POST", "/contacts"},
      {"DELETE", "/contacts/:id"},
      {"PUT", "/contacts/:id"},
      {"GET", "/rules"},
      {"POST", "/rules"},
      {"DELETE", "/rules"},
      {"PUT", "/rules"},
      {"GET", "/settings"},
      {"POST", "/settings"},
      {"GET", "/aliases"},
      {"POST", "/aliases"},
      {"DELETE", "/aliases/:ip"},
      {"POST", "/test-bot"},
      {"POST", "/test-notify"},
      {"GET", "/ws"},
  };
  for (const auto& [method, pattern] : routes) {
    r->Add(method, pattern, [](const Request&, Reply&) { return HandlerResult(); });
  }
}

// "METHOD pattern [param=value]", "405 <Allow>" or "404".
std::string Dump(const Router& r, const std::string& method, const std::string& path) {
  boost::beast::http::fields headers;
  Request req(method, path, path, &headers, "");
  Router::Match m = r.Find(method, path, &req);
  // A null route with an empty allow list means no pattern matched the path at all.
  if (m.route == nullptr) return m.allow.empty() ? "404" : fmt::format("405 {}", m.allow);
  std::string out = fmt::format("{} {}", m.route->method, m.route->pattern);
  // Only id and ip are probed because they are the only parameter names in the table; an empty
  // value is treated as absent.
  for (const char* name : {"id", "ip"}) {
    if (!req.Param(name).empty()) out += fmt::format(" {}={}", name, req.Param(name));
  }
  return out;
}

// Repeated and trailing slashes collapse, so "/aliases//" reaches /aliases and answers 405.
// Parameter values keep their case and stay undecoded ("AbC", "%2F"). A path without a leading
// slash, or "*", is 404.
TEST(Router, MatchesCaseInsensitivelyWithRawParameters) {
  Router r;
  AddApiRoutes(&r);
  struct Case {
    std::string method, path, want;
  } cases[] = {
      {"GET", "/", "GET /"},
      {"GET", "//", "GET /"},
      {"GET", "/rules", "GET /rules"},
      {"GET", "/rules/", "GET /rules"},
      {"GET", "/RULES", "GET /rules"},
      {"GET", "/Rules//", "GET /rules"},
      {"HEAD", "/rules", "GET /rules"},
      {"PUT", "/rules", "PUT /rules"},
      {"DELETE", "/contacts/42", "DELETE /contacts/:id id=42"},
      {"PUT", "/CONTACTS/AbC/", "PUT /contacts/:id id=AbC"},
      {"DELETE", "/aliases/fe80::1", "DELETE /aliases/:ip ip=fe80::1"},
      {"DELETE", "/aliases/10.0.0.1%2F8", "DELETE /aliases/:ip ip=10.0.0.1%2F8"},
      {"PATCH", "/rules", "405 GET, HEAD, POST, PUT, DELETE"},
      {"GET", "/contacts/42", "405 PUT, DELETE"},
      {"DELETE", "/contacts", "405 GET, HEAD, POST"},
      {"POST", "/ws", "405 GET, HEAD"},
      {"GET", "/test-bot", "405 POST"},
      {"GET", "/nothing", "404"},
      {"DELETE", "/contacts/42/more", "404"},
      {"DELETE", "/aliases//", "405 GET, HEAD, POST"},
      {"GET", "rules", "404"},
      {"OPTIONS", "*", "404"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Dump(r, c.method, c.path), c.want) << c.method << " " << c.path;
}

TEST(Router, EarlierRoutesWin) {
  Router r;
  // /a/:x is added first and so captures /a/b. A literal route must be added before any parameter
  // route that overlaps it.
  r.Add("GET", "/a/:x", [](const Request&, Reply&) { return HandlerResult(); });
  r.Add("GET", "/a/b", [](const Request&, Reply&) { return HandlerResult(); });
  EXPECT_EQ(Dump(r, "GET", "/a/b"), "GET /a/:x");
  // The method check is case-sensitive and covers only a fixed set of methods.
  EXPECT_TRUE(IsKnownMethod("PATCH"));
  EXPECT_FALSE(IsKnownMethod("get"));
  EXPECT_FALSE(IsKnownMethod("PROPFIND"));
}

}  // namespace
}  // namespace orvanta::web
