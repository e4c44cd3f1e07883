/*
 * Turns the SYSLOG_LISTEN and WEB_LISTEN texts into ListenAddress values. ParseListenList splits
 * the list at commas, trims each entry, strips its scheme with consumeScheme and hands the rest to
 * parseHostPort; ParseWebListen skips the scheme and always uses TCP. parseHostPort fills host,
 * port and ipv6 in place, and inet_pton checks the host, so only numeric addresses pass, never
 * host names. The first bad entry ends the parse with an error that quotes it.
 */
#include "config/listen.h"

#include <arpa/inet.h>

#include "common/strings.h"

namespace orvanta::config {

namespace {

// Each step consumes from `*s` and leaves it untouched on failure.

bool consumePrefix(std::string_view* s, std::string_view prefix) {
  // substr clamps, so a prefix longer than the text simply fails to match.
  if (s->substr(0, prefix.size()) != prefix) return false;
  s->remove_prefix(prefix.size());
  return true;
}

// scheme "://"
bool consumeScheme(std::string_view* s, Transport* transport) {
  static constexpr struct {
    std::string_view prefix;
    Transport transport;
  } kSchemes[] = {
      {"udp://", Transport::kUdp}, {"tcp://", Transport::kTcp}, {"tls://", Transport::kTls}};
  for (const auto& scheme : kSchemes) {
    if (consumePrefix(s, scheme.prefix)) {
      *transport = scheme.transport;
      return true;
    }
  }
  return false;
}

// host ":" port, where host is an IPv4 address or "[" an IPv6 address "]".
Status parseHostPort(std::string_view s, ListenAddress* out) {
  std::string_view host, port;
  // Bracketed form: the port is all that follows "]:", so "[::1]:514x" keeps "514x" and fails the
  // digit check.
  if (consumePrefix(&s, "[")) {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return Status::InvalidArgument("missing \"]\"");
    host = s.substr(0, close);
    s.remove_prefix(close + 1);
    if (!consumePrefix(&s, ":")) return Status::InvalidArgument("missing \":<port>\"");
    port = s;
    out->ipv6 = true;
  } else {
    // The last colon splits, so an unbracketed "::1:514" gives host "::1", which the IPv4 check
    // rejects with a hint about brackets.
    size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return Status::InvalidArgument("missing \":<port>\"");
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    out->ipv6 = false;
  }
  out->host = std::string(host);
  // Large enough for an IPv6 address; the converted bytes are discarded, only inet_pton's verdict
  // matters.
  unsigned char buf[16];
  if (inet_pton(out->ipv6 ? AF_INET6 : AF_INET, out->host.c_str(), buf) != 1) {
    return Status::InvalidArgument(out->ipv6 ? "not an IPv6 address"
                                             : "not an IPv4 address (IPv6 goes in brackets)");
  }
  if (port.empty() || port.size() > 5) return Status::InvalidArgument("invalid port");
  uint32_t n = 0;
  for (char c : port) {
    if (!IsAsciiDigit(c)) return Status::InvalidArgument("invalid port");
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > 65535) return Status::InvalidArgument("invalid port");
  out->port = static_cast<uint16_t>(n);
  return Status();
}

}  // namespace

StatusOr<std::vector<ListenAddress>> ParseListenList(std::string_view list) {
  std::vector<ListenAddress> addresses;
  while (true) {
    size_t comma = list.find(',');
    // A trailing comma or an empty list yields an empty entry, which fails the scheme test and so
    // the whole list.
    std::string_view entry = TrimSpaces(list.substr(0, comma));
    ListenAddress address;
    // Set before parsing so that the error can quote the entry as written.
    address.name = std::string(entry);
    std::string_view rest = entry;
    Status s = consumeScheme(&rest, &address.transport)
                   ? parseHostPort(rest, &address)
                   : Status::InvalidArgument("the scheme must be udp://, tcp:// or tls://");
    if (!s.ok()) {
      return s.WithMessage("SYSLOG_LISTEN entry \"" + address.name + "\": " + s.message());
    }
    addresses.push_back(std::move(address));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return addresses;
}

StatusOr<ListenAddress> ParseWebListen(std::string_view text) {
  ListenAddress address;
  address.transport = Transport::kTcp;
  address.name = std::string(TrimSpaces(text));
  if (Status s = parseHostPort(address.name, &address); !s.ok()) {
    return s.WithMessage("WEB_LISTEN \"" + address.name + "\": " + s.message());
  }
  return address;
}

std::string FormatHostPort(const ListenAddress& address) {
  std::string port = std::to_string(address.port);
  return address.ipv6 ? "[" + address.host + "]:" + port : address.host + ":" + port;
}

}  // namespace orvanta::config
