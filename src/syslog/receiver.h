// Receiver: the syslog socket and its receiving threads.
//
// UDP: one thread reads datagrams in batches into reused 65,536-byte buffers
// and packs them into blocks (up to udpQueueBytes of them wait); a second thread
// cuts each (see ExtractDatagramText), reads it and passes it on, in arrival
// order. The reading thread does nothing else, so that bursts find room.
// Datagrams the kernel had to drop because the socket's buffer was full are
// counted (Loss::kUdpKernelDrops).
//
// TCP: one accepting thread and a fixed set of serving threads, each
// watching its share of the connections with epoll; a connection is served
// by one thread for its whole life, which cuts its stream into frames (see
// NextFrame) and passes them on in order. At most `maxConnections` are open
// at a time: one more is closed at once, as is one that finds no descriptor
// left (Loss::kRefusedConnections). A frame that does not fit or a bad count
// closes that connection only (Loss::kBadTcpFrames). Idle connections are
// kept: devices hold their sessions open for days. No connection can end the
// process or stop the others.
//
// A tls:// listener serves syslog over TLS (RFC 5425) on the same threads:
// each connection first completes its handshake (within a time limit), then
// its decrypted stream is framed as on TCP, and the client certificate's
// name, if any, becomes the messages' "tls_peer". A failed handshake closes
// that connection only, counted and logged as "TLS handshake failed from
// <host>: <reason>" at most once a minute per host.
//
// Listeners of a SYSLOG_LISTEN list may be IPv6; peers are then written
// "[address]:port", and IPv4 peers of an IPv6 wildcard as plain IPv4.
//
// When the handler waits (the journal is full), the thread that called it
// stops reading: TCP senders are slowed by flow control, and datagrams wait
// in the kernel's receive buffer.
//
// Stop ends reception without losing what was received: no connection or
// datagram is accepted any more, connections whose handshake the kernel
// completed are still taken, and every connection (and the UDP socket) is
// read until its sender closes, falls quiet for `drainQuiet`, or
// `drainLimit` has passed; what was read is passed on, an unterminated line
// included. Then every thread is joined. Nothing else here logs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "config/listen.h"
#include "syslog/parts.h"
#include "syslog/tls.h"

namespace orvanta::syslog {

class Receiver {
 public:
  // Called on a receiving thread with the next messages of one connection
  // (the frames of one read) or of the UDP socket (one batch of datagrams),
  // in order; may swap the parts out. Calls from different threads may
  // overlap.
  using Handler = std::function<void(std::span<SyslogParts> messages)>;

  struct Options {
    size_t maxConnections = 4096;  // TCP connections open at once
    int workers = 0;               // TCP serving threads; 0: one per core, 2 to 4
    // UDP datagrams that may wait for the parsing thread, in bytes (whole
    // mebibytes; at least one).
    size_t udpQueueBytes = size_t{32} << 20;
    std::chrono::milliseconds drainQuiet{100};
    std::chrono::milliseconds drainLimit{2000};
    // tls:// listeners: the server's context, borrowed; it must outlive the
    // Receiver. A handshake not done within `handshakeLimit` fails.
    const TlsContext* tls = nullptr;
    std::chrono::milliseconds handshakeLimit{10000};
    // An IPv6 socket takes IPv6 only; otherwise the IPv6 wildcard also
    // takes IPv4, where the system allows.
    bool ipv6Only = false;
  };

  // Opens a UDP (when `udp`) or TCP listener on "0.0.0.0:" + `port`. The
  // error text names the network, the address and the reason.
  static StatusOr<std::unique_ptr<Receiver>> Create(bool udp, const std::string& port,
                                                    Options options);
  static StatusOr<std::unique_ptr<Receiver>> Create(bool udp, const std::string& port) {
    return Create(udp, port, Options());
  }
  // Opens the listener of one SYSLOG_LISTEN entry (options.tls must be set
  // for a tls:// one). The error reads "listen <entry>: <step>: <reason>".
  static StatusOr<std::unique_ptr<Receiver>> Create(const config::ListenAddress& address,
                                                    Options options);

  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  // Stops as Stop does.
  ~Receiver();

  // Starts the receiving threads and returns at once; an error when a
  // thread cannot be started (none is then left running). Call once.
  Status Start(Handler handler);

  // Ends reception as described above and joins every thread; returns when
  // the last message has been passed on. Idempotent.
  void Stop();

  // The bound port (useful when the configured port was empty).
  uint16_t port() const { return port_; }
  // TCP connections open now.
  size_t OpenConnections() const { return open_.load(); }
  // Messages passed on since Start.
  uint64_t Received() const;
  // TLS handshakes that failed or timed out.
  uint64_t TlsFailures() const { return tlsFailures_.load(std::memory_order_relaxed); }
  // False once reception has ended for good on an error (not by Stop).
  bool Receiving() const { return !failed_.load(); }

 private:
  class Worker;
  class DatagramQueue;

  Receiver(bool udp, int fd, uint16_t port, Options options);
  void udpReadLoop();
  void udpParseLoop();
  void acceptLoop();
  void acceptPending();
  // Counts a failed handshake of `client` ("host:port") and logs it at most
  // once a minute per host.
  void handshakeFailed(const std::string& client, const std::string& reason);

  const bool udp_;
  int fd_;  // the listening or UDP socket; closed by the accepting thread when it stops
  const uint16_t port_;
  const Options options_;
  int stopFd_ = -1;   // an eventfd that wakes the UDP or accepting thread for Stop
  int spareFd_ = -1;  // TCP: a descriptor given up to refuse a connection when none is left
  Handler handler_;   // set once by Start, before any thread runs

  std::atomic<bool> stopping_{false};
  std::chrono::steady_clock::time_point drainDeadline_;  // set before stopping_
  std::atomic<size_t> open_{0};
  std::atomic<uint64_t> udpReceived_{0};  // written by the UDP thread alone
  std::atomic<uint64_t> tlsFailures_{0};
  std::atomic<bool> failed_{false};
  HandshakeLog handshakeLog_;

  std::unique_ptr<DatagramQueue> datagrams_;      // UDP
  std::thread parser_;                            // UDP
  std::vector<std::unique_ptr<Worker>> workers_;  // TCP
  size_t nextWorker_ = 0;                         // the accepting thread's
  std::thread thread_;                            // the UDP or accepting thread
  bool stopped_ = false;                          // Stop's own; Stop is not re-entrant
};

}  // namespace orvanta::syslog
