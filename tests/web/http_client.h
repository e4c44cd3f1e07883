// A small blocking HTTP/1.1 client for the web tests, built on Beast.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvanta::web::testing {

struct HttpReply {
  int status = 0;  // 0 when no reply could be read
  std::string body;
  std::multimap<std::string, std::string> headers;  // names lower-cased

  // The first value of `name` (lower-case), or "<none>".
  std::string Header(const std::string& name) const;
  bool Has(const std::string& name) const { return headers.count(name) > 0; }
};

// Sends `raw` as it is on a new connection and reads one reply. `head` tells
// the reader that the reply has no body.
HttpReply RawExchange(uint16_t port, const std::string& raw, bool head = false);

// Sends one request built from its parts, with "Host: 127.0.0.1:<port>" and a
// Content-Length for a non-empty body.
HttpReply Exchange(uint16_t port, const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers = {},
                   const std::string& body = "");

// A request's text, for tests that need several on one connection.
std::string RequestText(uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        const std::string& body = "");

// One connection on which several exchanges run one after another.
class HttpConnection {
 public:
  explicit HttpConnection(uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void Send(const std::string& raw);
  HttpReply Read(bool head = false);
  // True when the server has closed the connection (reads until EOF).
  bool Closed();

 private:
  struct Impl;
  Impl* impl_;
};

// gzip, zlib-deflate and brotli encodings of `data`, for compressed bodies.
std::string Gzip(const std::string& data);
std::string Deflate(const std::string& data);
std::string Brotli(const std::string& data);

}  // namespace orvanta::web::testing
