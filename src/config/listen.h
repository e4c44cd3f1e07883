// Listen addresses: where the syslog listeners and the dashboard listen.
//
// SYSLOG_LISTEN is a comma-separated list of entries "<scheme>://<host>:<port>"
// with the scheme "udp", "tcp" or "tls" (syslog over TLS, octet-counted), the
// host an IPv4 address or an IPv6 address in brackets, and the port a decimal
// number up to 65535 (0: the system picks one). Spaces around an entry are
// ignored. For example
//
//   udp://0.0.0.0:514,tcp://[::]:514,tls://[::]:6514
//
// WEB_LISTEN is one "<host>:<port>" in the same form. Parsing is pure: no
// socket is opened here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace orvanta::config {

enum class Transport : uint8_t { kUdp, kTcp, kTls };

struct ListenAddress {
  Transport transport = Transport::kUdp;
  std::string host;  // the address, without brackets
  uint16_t port = 0;
  bool ipv6 = false;
  std::string name;  // the entry as written, trimmed: "udp://0.0.0.0:514"

  // The IPv6 wildcard "::": also takes IPv4 where the system allows.
  bool ipv6Wildcard() const { return ipv6 && host == "::"; }
  bool stream() const { return transport != Transport::kUdp; }
  bool operator==(const ListenAddress&) const = default;
};

// The entries of a SYSLOG_LISTEN list. An entry that does not parse is an
// error naming it: `SYSLOG_LISTEN entry "tcp://host:514": ...`.
StatusOr<std::vector<ListenAddress>> ParseListenList(std::string_view list);

// "<host>:<port>" as WEB_LISTEN gives it; the transport is TCP. The error
// names the text: `WEB_LISTEN "x": ...`.
StatusOr<ListenAddress> ParseWebListen(std::string_view text);

// "host:port", with brackets around an IPv6 host.
std::string FormatHostPort(const ListenAddress& address);

}  // namespace orvanta::config
