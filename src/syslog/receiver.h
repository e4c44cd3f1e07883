// Receiver: the syslog socket and its receiving threads.
//
// UDP: one thread reads datagrams in batches into reused 65,536-byte buffers,
// cuts each (see ExtractDatagramText), reads it and passes it on, in arrival
// order. TCP: one accepting thread and one thread per connection, which cuts
// the stream into frames (see NextFrame) and passes them on in order; a
// frame that does not fit or a bad count closes that connection only.
//
// Nothing here logs, and no input ends reception for other senders. There
// is no stop: a Receiver lives as long as the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/status.h"
#include "syslog/parts.h"

namespace orvanta::syslog {

class Receiver {
 public:
  // Called on a receiving thread for every message; may swap `*parts` out.
  using Handler = std::function<void(SyslogParts* parts)>;

  // Opens a UDP (when `udp`) or TCP listener on "0.0.0.0:" + `port`. The
  // error text names the network, the address and the reason.
  static StatusOr<std::unique_ptr<Receiver>> Listen(bool udp, const std::string& port);

  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver();

  // Starts the receiving threads and returns at once.
  void Start(Handler handler);

  // The bound port (useful when the configured port was empty).
  uint16_t port() const { return port_; }

 private:
  Receiver(bool udp, int fd, uint16_t port) : udp_(udp), fd_(fd), port_(port) {}
  void udpLoop();
  void acceptLoop();
  void serveConnection(int fd);

  const bool udp_;
  const int fd_;
  const uint16_t port_;
  Handler handler_;  // set once by Start, before any thread runs
};

}  // namespace orvanta::syslog
