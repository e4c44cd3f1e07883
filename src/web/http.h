// The vocabulary shared by the HTTP layer and the handlers it runs: the
// request as a handler sees it, the reply it fills in, and the error it may
// give back instead.
//
// A handler fills `Reply` or returns an `HttpError`; the layer's one error
// handler turns the error into a plain-text reply with the error's status.
// Handlers never write to the network themselves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>

namespace orvanta::web {

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kApplicationJson = "application/json";
inline constexpr std::string_view kTextHtml = "text/html; charset=utf-8";

// An error with the HTTP status it is answered with; the text is the whole
// plain-text body.
struct HttpError {
  unsigned status = 500;
  std::string text;
};

// The standard reason phrase of `status` ("OK", "Created", ...).
std::string_view ReasonPhrase(unsigned status);

// One request as a handler sees it. The views point into the connection's
// buffers and stay valid until the handler's reply has been written.
class Request {
 public:
  static constexpr size_t kMaxParams = 2;

  Request(std::string_view method, std::string_view target, std::string_view path,
          const boost::beast::http::fields* headers, std::string_view body)
      : method_(method), target_(target), path_(path), headers_(headers), body_(body) {}

  std::string_view method() const { return method_; }
  std::string_view target() const { return target_; }  // as sent, query included
  std::string_view path() const { return path_; }      // raw, before any "?"
  std::string_view body() const { return body_; }

  // The first value of the header `name` (case-insensitive); empty when absent.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Every value of the header `name`, in the order received.
  std::vector<std::string_view> HeaderValues(std::string_view name) const;

  // The raw text of the path parameter `name` (":id" is "id"); empty when
  // the route has no such parameter.
  std::string_view Param(std::string_view name) const;
  void AddParam(std::string_view name, std::string_view value);

  // Set once the client has closed its connection while a blocking handler
  // runs or a reply streams, so long work can give up; never null.
  const std::atomic<bool>* Gone() const { return gone_; }
  void SetGone(const std::atomic<bool>* gone) { gone_ = gone; }

 private:
  std::string_view method_, target_, path_;
  const boost::beast::http::fields* headers_;
  std::string_view body_;
  std::array<std::pair<std::string_view, std::string_view>, kMaxParams> params_{};
  size_t paramCount_ = 0;
  const std::atomic<bool>* gone_ = &kNeverGone;
  static inline const std::atomic<bool> kNeverGone{false};
};

// A reply body made piece by piece: each call appends the next piece to
// `*chunk` and says whether more follow. Runs on the blocking pool, one call
// at a time, after the previous piece was sent.
enum class StreamStep { kMore, kDone };
using StreamProducer = std::function<StreamStep(std::string* chunk)>;

// Hands an upgraded connection over, with the bytes already read past the
// request.
using TakeOver = std::function<void(boost::asio::ip::tcp::socket socket, std::string leftover)>;

// What a handler answers. An empty content type means "text/plain;
// charset=utf-8".
struct Reply {
  unsigned status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given
  // When set, sent instead of `body`: a text shared with other replies.
  std::shared_ptr<const std::string> sharedBody;
  // Set for a protocol switch: the layer writes the reply without a body or
  // framing headers and then gives the connection to `takeOver`.
  TakeOver takeOver;
  // When set, the body comes from here, sent with chunked encoding; the
  // connection is closed early when the client goes away.
  StreamProducer stream;

  void Text(unsigned code, std::string text) {
    status = code;
    contentType.assign(kTextPlain);
    body = std::move(text);
  }
  // The status with its reason phrase as the plain-text body.
  void Status(unsigned code) { Text(code, std::string(ReasonPhrase(code))); }
  void Json(std::string json) {
    status = 200;
    contentType.assign(kApplicationJson);
    body = std::move(json);
  }
};

using HandlerResult = std::optional<HttpError>;
using Handler = std::function<HandlerResult(const Request&, Reply&)>;

}  // namespace orvanta::web
