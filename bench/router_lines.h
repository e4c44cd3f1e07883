// A generator of realistic router and switch journal lines, for the history
// benchmark and for tests that need a history larger than a hand-written
// fixture: a few hundred devices (MikroTik, Huawei, Cisco and Juniper styles)
// sending interface, routing, DHCP, firewall, login and system messages with
// addresses, MAC addresses, user names and counters in them, at a steady
// rate with jitter, mostly informational and now and then an error.
//
// Deterministic for a given seed. Not thread-safe.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orvanta::bench {

class RouterLines {
 public:
  // `start` is the Unix time of the first entry; entries arrive on average
  // every `intervalUs` microseconds.
  RouterLines(uint64_t seed, int64_t start, int64_t intervalUs, int hosts = 300);

  // Appends the next journal line, line feed included, to `out`.
  void Append(std::string* out);
  // The Unix time (seconds) of the entry Append wrote last.
  int64_t LastTime() const { return nowUs_ / 1000000; }
  const std::vector<std::string>& Hosts() const { return hosts_; }

 private:
  uint32_t next() { return static_cast<uint32_t>(rng_()); }
  uint32_t below(uint32_t n) { return next() % n; }
  void appendIp(std::string* out);
  void appendMac(std::string* out);
  void appendMessage(int kind, std::string* out, int* severity, std::string* tag);

  std::mt19937_64 rng_;
  int64_t nowUs_;
  int64_t intervalUs_;
  std::vector<std::string> hosts_;
  std::vector<int> vendor_;           // per host: 0 MikroTik, 1 Huawei, 2 Cisco, 3 Juniper
  std::vector<std::string> offsets_;  // per host: "Z" or "+07:00"
};

}  // namespace orvanta::bench
