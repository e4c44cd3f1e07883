/*
 * Generates pipe-separated journal lines of the form
 * id|timestamp|facility|severity|host|tag|message. The constructor fixes each host's name, vendor
 * style and time offset, and Append then advances a simulated clock, picks a host, writes a random
 * identifier and the timestamp, and asks appendMessage for vendor-styled text. appendIp and
 * appendMac insert the addresses inside that text. Every random choice comes from the single rng_,
 * so the output depends only on the seed and the order of calls.
 */
#include "router_lines.h"

#include <fmt/format.h>

#include <ctime>

namespace orvanta::bench {
namespace {

// Site codes are cycled by host index in the constructor and also reused inside MikroTik PPPoE
// session names.
constexpr const char* kSites[] = {"jkt", "bdg", "sby", "mdn", "dps", "smg", "mks", "plm"};
constexpr const char* kUsers[] = {"admin", "noc", "backup", "monitor", "rudi", "sari", "root"};
constexpr const char* kMikrotikPorts[] = {"ether1",     "ether2",       "ether3",
                                          "ether5",     "sfp-sfpplus1", "wlan1",
                                          "bridge-lan", "vlan120",      "pppoe-out1"};
constexpr const char* kHuaweiPorts[] = {"GigabitEthernet0/0/1", "GigabitEthernet0/0/24",
                                        "XGigabitEthernet0/0/2", "Eth-Trunk1", "Vlanif120"};
constexpr const char* kCiscoPorts[] = {"GigabitEthernet0/1", "GigabitEthernet1/0/48",
                                       "TenGigabitEthernet1/1/1", "Port-channel2", "Vlan120"};
constexpr const char* kJuniperPorts[] = {"ge-0/0/3", "xe-0/1/0", "ae0", "irb.120"};
constexpr const char* kServicePorts[] = {"22", "23", "8291", "53", "443"};
constexpr const char* kProtos[] = {"TCP (SYN)", "TCP (ACK,PSH)", "UDP", "ICMP (type 8, code 0)"};

// Taking r modulo the list length lets callers pass different shifts of one random word to pick
// several items; for example, r = 19 on kSites gives index 3, "mdn".
template <size_t N>
const char* pick(const char* const (&list)[N], uint32_t r) {
  return list[r % N];
}

}  // namespace

// start is in seconds and is kept in microseconds, so the clock and intervalUs_ share one unit.
RouterLines::RouterLines(uint64_t seed, int64_t start, int64_t intervalUs, int hosts)
    : rng_(seed), nowUs_(start * 1000000), intervalUs_(intervalUs) {
  for (int i = 0; i < hosts; ++i) {
    const char* site = kSites[i % std::size(kSites)];
    std::string name;
    int vendor = 0;
    // Out of every ten indices, one is a Cisco core router, two are Huawei distribution switches,
    // one is a Juniper BRAS, one is named by address, and five are MikroTik CPEs. For example, i =
    // 12 gives "dist-sw04-dps".
    switch (i % 10) {
      case 0:
        // i = 30 gives 30 / 10 % 4 + 1 = 4 with site kSites[6], so the name is "core-rtr4-mks".
        name = fmt::format("core-rtr{}-{}", i / 10 % 4 + 1, site);
        vendor = 2;
        break;
      case 1:
      case 2:
        name = fmt::format("dist-sw{:02d}-{}", i / 3, site);
        vendor = 1;
        break;
      case 3:
        name = fmt::format("bras{}-{}", i / 10, site);
        vendor = 3;
        break;
      case 4:
        // A device that names itself by address only.
        name = fmt::format("10.{}.{}.{}", 10 + i % 40, i / 7 % 250, 1 + i % 200);
        // The vendor of address-named hosts rotates with i: i = 4, 14, 24 and 34 give vendors 1,
        // 3, 2 and 0.
        vendor = static_cast<int>(i / 4 % 4);
        break;
      default:
        name = fmt::format("cpe-{}-{:04d}", site, i * 7 % 9973);
        vendor = 0;
    }
    hosts_.push_back(std::move(name));
    vendor_.push_back(vendor);
    // Every third host stamps its entries in UTC and the others in +07:00. Append shifts the time
    // only for the latter.
    offsets_.push_back(i % 3 == 0 ? "Z" : "+07:00");
  }
}

void RouterLines::appendIp(std::string* out) {
  // Addresses repeat as they do on a real network: a few thousand remote
  // peers and scanners, skewed so that some are seen far more often.
  uint32_t r = next();
  // The id is the product of two 12-bit fields taken from r, shifted back down by 12 bits. It
  // stays below 4096 and leans toward small values, which is why a few ids recur often. For
  // example, 2048 and 2048 give 1024.
  uint32_t id = static_cast<uint32_t>(static_cast<uint64_t>(r % 4096) * (r >> 12 & 0xfff) >> 12);
  // The multiplicative hash spreads the id over 32 bits, so a given id always formats to the same
  // address.
  uint32_t h = id * 2654435761u;
  if (id % 3 == 0) {
    fmt::format_to(std::back_inserter(*out), "{}.{}.{}.{}", 20 + h % 200, h >> 8 & 0xff,
                   h >> 16 & 0xff, 1 + (h >> 24) % 254);
  } else {
    fmt::format_to(std::back_inserter(*out), "10.{}.{}.{}", h >> 8 & 0x3f, h >> 16 & 0xff,
                   1 + (h >> 24) % 254);
  }
}

void RouterLines::appendMac(std::string* out) {
  // A few thousand client devices behind a handful of vendor prefixes.
  uint32_t id = next() % 3000;
  uint32_t h = id * 2246822519u;
  static constexpr const char* kOui[] = {"4C:5E:0C", "DC:2C:6E", "00:E0:4C", "B8:27:EB",
                                         "F4:F2:6D"};
  fmt::format_to(std::back_inserter(*out), "{}:{:02X}:{:02X}:{:02X}", kOui[id % 5], h >> 8 & 0xff,
                 h >> 16 & 0xff, h >> 24 & 0xff);
}

void RouterLines::appendMessage(int vendor, std::string* m, int* severity, std::string* tag) {
  // The category thresholds split kind into shares. For MikroTik these are 40% firewall, 25% DHCP,
  // 10% interface, 13% account, 7% PPPoE and 5% system.
  uint32_t kind = below(100);
  // Port, user, protocol and flag choices all read different bits of this one draw, which keeps
  // the number of rng_ calls per message small.
  uint32_t r = next();
  auto user = pick(kUsers, r >> 4);
  auto out = std::back_inserter(*m);
  if (vendor == 0) {  // MikroTik: topics as the tag
    const char* port = pick(kMikrotikPorts, r);
    if (kind < 40) {
      *tag = "firewall,info";
      *severity = 6;
      fmt::format_to(out, "input: in:{} out:(unknown 0), src-mac ", port);
      appendMac(m);
      fmt::format_to(out, ", proto {}, ", pick(kProtos, r >> 12));
      appendIp(m);
      // The source port needs a fresh draw and always lies in 1024..65023.
      fmt::format_to(out, ":{}->", 1024 + next() % 64000);
      appendIp(m);
      fmt::format_to(out, ":{}, len {}", pick(kServicePorts, r >> 20), 40 + r % 1400);
    } else if (kind < 65) {
      *tag = "dhcp,info";
      *severity = 6;
      bool assign = r & 1;
      fmt::format_to(out, "dhcp-lan {} 192.168.{}.{} {} ", assign ? "assigned" : "deassigned",
                     r >> 8 & 0xff, 2 + (r >> 16) % 250, assign ? "to" : "from");
      appendMac(m);
    } else if (kind < 75) {
      *tag = "interface,info";
      *severity = r % 4 == 0 ? 4 : 6;
      if (r & 2) {
        fmt::format_to(out, "{} link down", port);
      } else {
        fmt::format_to(out, "{} link up (speed 1G, full duplex)", port);
      }
    } else if (kind < 88) {
      *tag = "system,info,account";
      *severity = 6;
      // About one account message in seven becomes a login failure and is raised to critical
      // severity 3.
      if (r % 7 == 0) {
        *tag = "system,error,critical";
        *severity = 3;
        fmt::format_to(out, "login failure for user {} from ", user);
        appendIp(m);
        fmt::format_to(out, " via {}", r & 1 ? "ssh" : "winbox");
      } else {
        fmt::format_to(out, "user {} logged {} from ", user, r & 1 ? "in" : "out");
        appendIp(m);
        fmt::format_to(out, " via {}", r & 2 ? "ssh" : "winbox");
      }
    } else if (kind < 95) {
      *tag = "pppoe,ppp,info";
      *severity = r % 3 == 0 ? 4 : 6;
      if (r % 3 == 0) {
        fmt::format_to(out, "pppoe-out1: terminating... - peer is not responding");
      } else {
        fmt::format_to(out, "<pppoe-{}-{}>: connected", pick(kSites, r), r % 5000);
      }
    } else {
      *tag = "system,info";
      *severity = 5;
      fmt::format_to(out, "{} changed by {}", r & 1 ? "item" : "config", user);
    }
  } else if (vendor == 1) {  // Huawei
    const char* port = pick(kHuaweiPorts, r);
    if (kind < 40) {
      *tag = "IFNET";
      *severity = r & 1 ? 3 : 5;
      // The level printed in the text (3 or 5) follows the same bit of r as *severity, so the two
      // agree.
      fmt::format_to(out,
                     "%%01IFNET/{}/LINK_STATE(l):CID=0x{:08x};The line protocol IP on the "
                     "interface {} has entered the {} state.",
                     r & 1 ? 3 : 5, 0x80d60000u + (r >> 8) % 64, port, r & 1 ? "DOWN" : "UP");
    } else if (kind < 60) {
      *tag = "SHELL";
      *severity = 5;
      fmt::format_to(out,
                     "%%01SHELL/5/LOGIN(s):The user succeeded in logging in to VTY{}. "
                     "(UserType=SSH, UserName={}, IpAddress=",
                     r % 5, user);
      appendIp(m);
      m->append(")");
    } else if (kind < 80) {
      *tag = "BGP";
      *severity = r % 5 == 0 ? 2 : 5;
      m->append("%%01BGP/3/STATE_CHG_UPDOWN(l):The status of the peer ");
      appendIp(m);
      fmt::format_to(out, " changed from {} to {}. (InstanceName=Public, StateChangeReason={})",
                     r & 1 ? "ESTABLISHED" : "OPENCONFIRM", r & 1 ? "IDLE" : "ESTABLISHED",
                     r & 1 ? "Hold Timer Expired" : "Up");
    } else {
      *tag = "DEVM";
      *severity = 4;
      fmt::format_to(out,
                     "%%01DEVM/4/hwBoardWarning(t):The board is in a warning state. "
                     "(EntPhysicalIndex={}, EntPhysicalName=MPU Board {}, Temperature={}C)",
                     16777216 + r % 64, r % 2, 45 + r % 30);
    }
  } else if (vendor == 2) {  // Cisco: the mnemonic as the tag
    const char* port = pick(kCiscoPorts, r);
    if (kind < 35) {
      *tag = "SEC-6-IPACCESSLOGP";
      *severity = 6;
      fmt::format_to(out, "list {} denied {} ", 100 + r % 3, r & 1 ? "tcp" : "udp");
      appendIp(m);
      fmt::format_to(out, "({}) -> ", 1024 + next() % 64000);
      appendIp(m);
      // The count is 1 + r % 9, so the plural "s" is dropped exactly when the count is 1.
      fmt::format_to(out, "({}), {} packet{}", r & 2 ? 23 : 161, 1 + r % 9, r % 9 ? "s" : "");
    } else if (kind < 55) {
      *tag = "LINK-3-UPDOWN";
      *severity = 3;
      fmt::format_to(out, "Interface {}, changed state to {}", port, r & 1 ? "down" : "up");
    } else if (kind < 70) {
      *tag = "LINEPROTO-5-UPDOWN";
      *severity = 5;
      fmt::format_to(out, "Line protocol on Interface {}, changed state to {}", port,
                     r & 1 ? "down" : "up");
    } else if (kind < 85) {
      *tag = "BGP-5-ADJCHANGE";
      *severity = 5;
      m->append("neighbor ");
      appendIp(m);
      fmt::format_to(out, " {}", r & 1 ? "Up" : "Down BGP Notification sent");
    } else {
      *tag = "SYS-5-CONFIG_I";
      *severity = 5;
      fmt::format_to(out, "Configured from console by {} on vty{} (", user, r % 5);
      appendIp(m);
      m->append(")");
    }
  } else {  // Juniper
    const char* port = pick(kJuniperPorts, r);
    if (kind < 40) {
      *tag = "mib2d";
      *severity = 4;
      fmt::format_to(out,
                     "SNMP_TRAP_LINK_{}: ifIndex {}, ifAdminStatus up(1), ifOperStatus {}, "
                     "ifName {}",
                     r & 1 ? "DOWN" : "UP", 500 + r % 100, r & 1 ? "down(2)" : "up(1)", port);
    } else if (kind < 70) {
      *tag = "sshd";
      *severity = 6;
      fmt::format_to(out, "Accepted publickey for {} from ", user);
      appendIp(m);
      fmt::format_to(out, " port {} ssh2", 1024 + next() % 64000);
    } else {
      *tag = "rpd";
      *severity = 4;
      m->append("BGP_PREFIX_THRESH_EXCEEDED: ");
      appendIp(m);
      fmt::format_to(out,
                     " (External AS {}): Configured maximum prefix-limit threshold(80) exceeded "
                     "for inet-unicast nlri: {} (instance master)",
                     64512 + r % 100, 80 + r % 20);
    }
  }
}

// The distribution is built with rate 1 / intervalUs_, so its mean gap is intervalUs_. Casting to
// int64_t truncates each gap to whole microseconds.
void RouterLines::Append(std::string* out) {
  // Poisson-like arrivals: exponential gaps around the mean.
  std::exponential_distribution<double> gap(1.0 / static_cast<double>(intervalUs_));
  nowUs_ += static_cast<int64_t>(gap(rng_));
  // hosts_ must not be empty, since below takes a modulo by its size.
  int host = static_cast<int>(below(static_cast<uint32_t>(hosts_.size())));

  // id
  static constexpr char kHex[] = "0123456789abcdef";
  // The two draws supply 32 hex digits in the 8-4-4-4-12 identifier layout, 16 digits from each.
  uint64_t a = rng_(), b = rng_();
  char id[36];
  for (int i = 0, k = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      id[i] = '-';
      continue;
    }
    // The reference lets the shift consume the chosen word's nibbles in place, lowest first. k
    // counts only hex digits, not dashes.
    uint64_t& src = k < 16 ? a : b;
    id[i] = kHex[src & 0xf];
    src >>= 4;
    ++k;
  }
  // Positions 14 and 19 are overwritten afterwards to carry the version digit and a variant digit.
  id[14] = '4';
  id[19] = kHex[8 + (b & 3)];
  out->append(id, 36);
  out->push_back('|');

  // timestamp, in the device's own offset
  const std::string& offset = offsets_[host];
  // Adding seven hours before gmtime_r renders the local wall time for "+07:00" hosts. For
  // example, 00:00:00 UTC prints as "07:00:00+07:00".
  time_t t = static_cast<time_t>(nowUs_ / 1000000) + (offset == "Z" ? 0 : 7 * 3600);
  struct tm tm;
  gmtime_r(&t, &tm);
  fmt::format_to(std::back_inserter(*out), "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}|",
                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 offset);

  std::string message, tag;
  int severity = 6;
  appendMessage(vendor_[host], &message, &severity, &tag);
  // Facility is 3 for MikroTik-style hosts and 23 for all others.
  int facility = vendor_[host] == 0 ? 3 : 23;
  // The fields follow the id and timestamp already written, and the message is last, so text
  // containing separators cannot shift the earlier fields.
  fmt::format_to(std::back_inserter(*out), "{}|{}|{}|{}|{}\n", facility, severity, hosts_[host],
                 tag, message);
}

}  // namespace orvanta::bench
