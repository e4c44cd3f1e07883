#include "web/http_client.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/strings.h"

namespace orvanta::web::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string HttpReply::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "<none>" : it->second;
}

struct HttpConnection::Impl {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  // The buffer lives as long as the connection. Bytes read past the end of one reply, such as a
  // pipelined second reply, stay here for the next Read.
  beast::flat_buffer buffer;
};

HttpConnection::HttpConnection(uint16_t port) : impl_(new Impl) {
  beast::error_code ec;
  impl_->socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
}

HttpConnection::~HttpConnection() { delete impl_; }

void HttpConnection::Send(const std::string& raw) {
  beast::error_code ec;
  asio::write(impl_->socket, asio::buffer(raw), ec);
}

HttpReply HttpConnection::Read(bool head) {
  HttpReply reply;
  http::response_parser<http::string_body> parser;
  // The limit is raised to 64 MiB so that the tests' largest bodies still parse. skip(head) marks
  // the reply as body-less, because a HEAD reply carries the GET Content-Length and the parser
  // would otherwise wait for bytes that never come.
  parser.body_limit(64 << 20);
  parser.skip(head);
  beast::error_code ec;
  http::read(impl_->socket, impl_->buffer, parser, ec);
  // On a read or parse error the reply keeps status 0 and no body or headers.
  if (ec) return reply;
  auto& res = parser.get();
  reply.status = static_cast<int>(res.result_int());
  reply.body = res.body();
  for (const auto& field : res) {
    reply.headers.emplace(AsciiLower(std::string(field.name_string())), std::string(field.value()));
  }
  return reply;
}

// Reads and discards data until the socket reports an error, so the call blocks until the peer
// closes or resets. Only EOF or a reset counts as closed; any other error returns false.
bool HttpConnection::Closed() {
  beast::error_code ec;
  char buf[4096];
  while (!ec) impl_->socket.read_some(asio::buffer(buf), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

HttpReply RawExchange(uint16_t port, const std::string& raw, bool head) {
  HttpConnection c(port);
  c.Send(raw);
  return c.Read(head);
}

std::string RequestText(uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& body) {
  // Host comes first and carries the port, which is what the server compares an Origin against.
  std::string raw =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
  // Content-Length is added only for a non-empty body. A caller that also passes it in `headers`
  // sends it twice.
  if (!body.empty()) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n" + body;
  return raw;
}

HttpReply Exchange(uint16_t port, const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   const std::string& body) {
  // A HEAD request selects the body-less parse in Read.
  return RawExchange(port, RequestText(port, method, target, headers, body), method == "HEAD");
}

namespace {

// windowBits picks the wrapper: 16 + MAX_WBITS writes a gzip header, while MAX_WBITS writes a zlib
// header. The output is sized to deflateBound plus slack so that one Z_FINISH call takes all
// input, then it is cut to total_out.
std::string zlibCompress(const std::string& data, int windowBits) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

std::string Gzip(const std::string& data) { return zlibCompress(data, 16 + MAX_WBITS); }
std::string Deflate(const std::string& data) { return zlibCompress(data, MAX_WBITS); }

std::string Brotli(const std::string& data) {
  // `size` starts as the worst-case output size, and BrotliEncoderCompress overwrites it with the
  // bytes actually written.
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

}  // namespace orvanta::web::testing
