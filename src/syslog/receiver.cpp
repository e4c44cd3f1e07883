#include "syslog/receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "common/logger.h"
#include "common/losses.h"
#include "common/mutex.h"
#include "common/net.h"
#include "common/process.h"
#include "common/strings.h"
#include "syslog/framing.h"
#include "syslog/reading.h"

namespace orvanta::syslog {
namespace {

using Clock = std::chrono::steady_clock;

// The kernel's receive buffer for the UDP socket. Small buffers drop bursts
// whenever reception pauses for a few milliseconds, so ask for plenty: at
// 600,000 datagrams a second this holds about 100 ms of them (the kernel
// counts some 1 KiB a datagram). It takes memory only while it holds them.
constexpr int kUdpReceiveBuffer = 32 << 20;
// Datagrams taken from the socket in one call.
constexpr int kUdpBatch = 64;
// Entries the UDP parsing thread passes on at once: the journal, the alert
// router and the live feed each take a batch for the cost of about one entry.
constexpr size_t kUdpPassBatch = 256;
// Datagrams wait for the parsing thread in blocks of this size; the default
// bound of 32 blocks holds some 200,000 typical router messages.
constexpr size_t kUdpBlockBytes = size_t{1} << 20;
constexpr auto kUdpPause = std::chrono::microseconds(500);
// Room for the largest frame, its count or line end, and some slack.
constexpr size_t kTcpCapacity = kMaxFrame + 64;
// A connection keeps at most this much buffer between frames.
constexpr size_t kKeepPending = 4096;
constexpr int kEpollEvents = 64;
// The frames of one read are passed on in groups of at most this many.
constexpr size_t kTcpBatch = 128;

// "a.b.c.d:port" for IPv4 (also when it reached an IPv6 wildcard, mapped into
// IPv6), "[address]:port" for IPv6.
std::string addressText(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(addr);
    char host[INET6_ADDRSTRLEN];
    if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
      inet_ntop(AF_INET, &a6.sin6_addr.s6_addr[12], host, sizeof host);
      return fmt::format("{}:{}", host, ntohs(a6.sin6_port));
    }
    inet_ntop(AF_INET6, &a6.sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(a6.sin6_port));
  }
  const auto& a4 = reinterpret_cast<const sockaddr_in&>(addr);
  char host[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a4.sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(a4.sin_port));
}

uint16_t portOf(const sockaddr_storage& addr) {
  return ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(addr).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

void setReceiveBuffer(int fd) {
  int size = kUdpReceiveBuffer;
  // FORCE works for root and ignores the system maximum; otherwise the
  // kernel caps the plain request at its maximum.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
}

bool isTemporary(int err) {
  return err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ENOMEM || err == ENOBUFS;
}

// A bound, listening (stream) or ready (datagram) non-blocking socket;
// -1 with `*error` set to "<step>: <reason>" on failure.
int openSocket(const sockaddr_storage& addr, bool udp, bool ipv6Only, std::string* error) {
  const int family = addr.ss_family;
  int fd = ::socket(family, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = fmt::format("socket: {}", std::strerror(errno));
    return -1;
  }
  int one = 1;
  if (!udp) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) {
    int only = ipv6Only ? 1 : 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  socklen_t len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  const char* step = "bind";
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
      (!udp && (step = "listen", ::listen(fd, SOMAXCONN) != 0))) {
    *error = fmt::format("{}: {}", step, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  if (udp) setReceiveBuffer(fd);
  return fd;
}

// The number of datagrams the kernel has dropped on the socket since it was
// opened, for want of room in its receive buffer; `fallback` when it cannot
// be read. Asked once the socket is drained rather than with every read,
// which would cost a control message per datagram.
uint32_t kernelDropCount(int fd, uint32_t fallback) {
  uint32_t meminfo[SK_MEMINFO_VARS];
  socklen_t len = sizeof meminfo;
  if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, meminfo, &len) != 0 ||
      len < (SK_MEMINFO_DROPS + 1) * sizeof(uint32_t)) {
    return fallback;
  }
  return meminfo[SK_MEMINFO_DROPS];
}

void signalEvent(int fd) {
  uint64_t one = 1;
  ssize_t n = ::write(fd, &one, sizeof one);
  (void)n;  // the counter cannot overflow here
}

void clearEvent(int fd) {
  uint64_t value;
  ssize_t n = ::read(fd, &value, sizeof value);
  (void)n;  // nothing to clear is fine
}

// Waits until `fd` is readable or `stopFd` is signalled; false for the stop.
bool waitReadable(int fd, int stopFd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return true;  // let the caller's read report it
  }
  return (fds[1].revents & POLLIN) == 0;
}

}  // namespace

namespace {

// Datagrams as received, with their senders, packed one after another:
// [length (4 bytes)][sender (sockaddr_in)][bytes].
// A sender's address as a datagram block keeps it: room for IPv6.
constexpr size_t kPeerBytes = sizeof(sockaddr_in6);

class DatagramBlock {
 public:
  bool Empty() const { return used_ == 0; }
  size_t Count() const { return count_; }
  bool Fits(std::string_view datagram) const {
    return used_ + kHeader + datagram.size() <= kUdpBlockBytes;
  }
  // `from` holds `fromLen` bytes of an IPv4 or IPv6 address.
  void Add(const sockaddr_storage& from, socklen_t fromLen, std::string_view datagram) {
    auto len = static_cast<uint32_t>(datagram.size());
    char* p = bytes_.get() + used_;
    std::memcpy(p, &len, sizeof len);
    std::memset(p + sizeof len, 0, kPeerBytes);
    std::memcpy(p + sizeof len, &from, std::min<size_t>(fromLen, kPeerBytes));
    std::memcpy(p + kHeader, datagram.data(), datagram.size());
    used_ += kHeader + datagram.size();
    ++count_;
  }
  // Calls each(const sockaddr_storage& from, std::string_view datagram);
  // the first kPeerBytes of `from` are set, the rest zero.
  template <typename F>
  void ForEach(F each) const {
    sockaddr_storage from{};
    for (size_t at = 0; at < used_;) {
      uint32_t len;
      std::memcpy(&len, bytes_.get() + at, sizeof len);
      std::memcpy(&from, bytes_.get() + at + sizeof len, kPeerBytes);
      each(from, std::string_view(bytes_.get() + at + kHeader, len));
      at += kHeader + len;
    }
  }
  void Clear() {
    used_ = 0;
    count_ = 0;
  }

 private:
  static constexpr size_t kHeader = sizeof(uint32_t) + kPeerBytes;
  std::unique_ptr<char[]> bytes_{new char[kUdpBlockBytes]};
  size_t used_ = 0;
  size_t count_ = 0;  // datagrams
};

}  // namespace

// The hand-off of datagram blocks from the UDP reading thread to the parsing
// thread, bounded by a number of blocks: when all are in use the reader
// waits, and the kernel's buffer takes the rest of a burst. One reader, one
// parser; thread-safe.
class Receiver::DatagramQueue {
 public:
  explicit DatagramQueue(size_t maxBlocks) : maxBlocks_(std::max<size_t>(maxBlocks, 1)) {}

  // A cleared block for the reader; waits while every block is in use.
  std::unique_ptr<DatagramBlock> Empty() {
    MutexLock lock(&mu_);
    while (spare_.empty() && blocks_ >= maxBlocks_) room_.Wait(&mu_);
    if (spare_.empty()) {
      ++blocks_;
      return std::make_unique<DatagramBlock>();
    }
    std::unique_ptr<DatagramBlock> block = std::move(spare_.back());
    spare_.pop_back();
    return block;
  }

  void Push(std::unique_ptr<DatagramBlock> block) {
    {
      MutexLock lock(&mu_);
      full_.push_back(std::move(block));
    }
    ready_.Signal();
  }

  // No more blocks will come; Pop gives what is left, then nothing.
  void Close() {
    {
      MutexLock lock(&mu_);
      closed_ = true;
    }
    ready_.Signal();
  }

  // The next block, in order; null once closed and drained.
  std::unique_ptr<DatagramBlock> Pop() {
    MutexLock lock(&mu_);
    if (full_.empty() && !closed_) {
      parserWaiting_.store(true, std::memory_order_relaxed);
      while (full_.empty() && !closed_) ready_.Wait(&mu_);
      parserWaiting_.store(false, std::memory_order_relaxed);
    }
    if (full_.empty()) return nullptr;
    std::unique_ptr<DatagramBlock> block = std::move(full_.front());
    full_.pop_front();
    return block;
  }

  // Gives a parsed block back for reuse. During a burst every block is
  // kept: freeing and making them again costs page faults for every
  // megabyte, just when the parser can least afford them.
  void Recycle(std::unique_ptr<DatagramBlock> block) {
    {
      MutexLock lock(&mu_);
      block->Clear();
      spare_.push_back(std::move(block));
    }
    room_.Signal();
  }

  // After a burst (the reader found the socket drained and the parser has
  // caught up): frees all but a couple of the spare blocks, so that the
  // memory of a burst is returned.
  void TrimSpares() {
    std::vector<std::unique_ptr<DatagramBlock>> freed;
    {
      MutexLock lock(&mu_);
      while (full_.empty() && spare_.size() > 2) {
        freed.push_back(std::move(spare_.back()));
        spare_.pop_back();
        --blocks_;
      }
    }
  }

  // A hint for the reader, read without the lock.
  bool ParserWaiting() const { return parserWaiting_.load(std::memory_order_relaxed); }

 private:
  const size_t maxBlocks_;
  Mutex mu_;
  CondVar ready_;  // a block was pushed, or the queue closed
  CondVar room_;   // a block was given back
  std::deque<std::unique_ptr<DatagramBlock>> full_ GUARDED_BY(mu_);
  std::vector<std::unique_ptr<DatagramBlock>> spare_ GUARDED_BY(mu_);
  size_t blocks_ GUARDED_BY(mu_) = 0;  // blocks in existence
  bool closed_ GUARDED_BY(mu_) = false;
  std::atomic<bool> parserWaiting_{false};
};

// One serving thread: its connections, watched with epoll, and an inbox
// through which the accepting thread hands it new ones.
class Receiver::Worker {
 public:
  explicit Worker(Receiver* owner) : owner_(owner) {}
  ~Worker() {
    if (epollFd_ >= 0) ::close(epollFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  Status Init() {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0) return Status::Unavailable(std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // the inbox
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
      return Status::Unavailable(std::strerror(errno));
    }
    return Status();
  }

  void Start() {
    thread_ = std::thread([this] { run(); });
  }

  // From the accepting thread.
  void Hand(int fd, std::string client) {
    {
      MutexLock lock(&inboxMu_);
      Connection& c = inbox_.emplace_back();
      c.fd = fd;
      c.client = std::move(client);
    }
    signalEvent(wakeFd_);
  }

  // After the accepting thread has stopped: serve what is left, then end.
  void Drain() {
    draining_.store(true);
    signalEvent(wakeFd_);
  }

  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  uint64_t Received() const { return received_.load(std::memory_order_relaxed); }

 private:
  struct Connection {
    int fd = -1;
    std::string client;
    std::string pending;  // the start of a frame not yet whole
    // tls:// only.
    std::unique_ptr<TlsSession> tls;
    bool handshaking = false;
    Clock::time_point handshakeDeadline;
    bool watchingOut = false;  // EPOLLOUT armed: the session waits to write
    std::string peerName;      // the client certificate's name
  };

  void run();
  void takeInbox();
  // Reads once and passes on the whole frames; false when the connection is
  // to be closed.
  bool serve(Connection* c, bool lastRead);
  bool serveRead(Connection* c, bool lastRead);
  // Passes the first `n` messages of the batch on.
  void pass(size_t n) {
    received_.store(received_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    owner_->handler_(std::span(batch_.data(), n));
  }
  // Advances a handshake; false when it failed.
  bool handshake(Connection* c);
  // Reads what the connection has: > 0 bytes, 0 at its end, -1 on an
  // error, TlsSession::kWouldBlock when nothing is there yet.
  ssize_t readSome(Connection* c, char* buf, size_t len);
  void watchOut(Connection* c, bool out);
  // Closes connections whose handshake ran out of time; the milliseconds
  // until the next such limit, or -1 when no handshake is under way.
  int expireHandshakes();
  void close(Connection* c);

  Receiver* const owner_;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> draining_{false};

  Mutex inboxMu_;
  std::vector<Connection> inbox_ GUARDED_BY(inboxMu_);

  // The serving thread's own.
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
  std::unique_ptr<char[]> buf_;
  std::vector<SyslogParts> batch_ = std::vector<SyslogParts>(kTcpBatch);
  size_t handshaking_ = 0;             // connections in their TLS handshake
  std::atomic<uint64_t> received_{0};  // written by the serving thread alone

  std::thread thread_;
};

void Receiver::Worker::run() {
  buf_.reset(new char[kTcpCapacity]);
  epoll_event events[kEpollEvents];
  while (true) {
    const bool draining = draining_.load();
    int timeout = handshaking_ > 0 ? expireHandshakes() : -1;
    if (draining) {
      auto left = owner_->drainDeadline_ - Clock::now();
      if (left <= Clock::duration::zero()) break;
      auto quiet = std::min<Clock::duration>(owner_->options_.drainQuiet, left);
      int drain = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(quiet).count());
      timeout = timeout < 0 ? drain : std::min(timeout, drain);
    }
    int n = ::epoll_wait(epollFd_, events, kEpollEvents, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with a valid descriptor; end rather than spin
    }
    if (n == 0 && draining) break;  // every connection has been quiet long enough
    for (int i = 0; i < n; ++i) {
      auto* c = static_cast<Connection*>(events[i].data.ptr);
      if (c == nullptr) {
        clearEvent(wakeFd_);
        takeInbox();
      } else if (!serve(c, false)) {
        close(c);
      }
    }
    if (draining && connections_.empty()) {
      MutexLock lock(&inboxMu_);
      if (inbox_.empty()) break;
    }
  }
  // What was received and is still unterminated is a last frame of its own.
  takeInbox();
  for (auto& [key, c] : connections_) {
    if (!c->handshaking) serve(c.get(), true);
    c->tls.reset();
    ::close(c->fd);
    owner_->open_.fetch_sub(1);
  }
  connections_.clear();
}

int Receiver::Worker::expireHandshakes() {
  const Clock::time_point now = Clock::now();
  Clock::time_point next = Clock::time_point::max();
  std::vector<Connection*> expired;
  for (auto& [key, c] : connections_) {
    if (!c->handshaking) continue;
    if (c->handshakeDeadline <= now) {
      expired.push_back(key);
    } else {
      next = std::min(next, c->handshakeDeadline);
    }
  }
  for (Connection* c : expired) {
    owner_->handshakeFailed(c->client, "handshake timed out");
    close(c);
  }
  if (next == Clock::time_point::max()) return -1;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

void Receiver::Worker::takeInbox() {
  std::vector<Connection> arrived;
  {
    MutexLock lock(&inboxMu_);
    arrived.swap(inbox_);
  }
  for (Connection& a : arrived) {
    auto c = std::make_unique<Connection>(std::move(a));
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = c.get();
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
      ::close(c->fd);
      owner_->open_.fetch_sub(1);
      CountLoss(Loss::kRefusedConnections);
      continue;
    }
    if (owner_->options_.tls != nullptr) {
      c->tls = std::make_unique<TlsSession>(*owner_->options_.tls, c->fd);
      c->handshaking = true;
      c->handshakeDeadline = Clock::now() + owner_->options_.handshakeLimit;
      handshaking_++;
    }
    Connection* key = c.get();
    connections_.emplace(key, std::move(c));
  }
}

bool Receiver::Worker::handshake(Connection* c) {
  std::string error;
  switch (c->tls->Accept(&error)) {
    case TlsSession::Step::kDone:
      c->handshaking = false;
      handshaking_--;
      c->peerName = c->tls->PeerName();
      watchOut(c, false);
      return true;
    case TlsSession::Step::kWantRead:
      watchOut(c, false);
      return true;
    case TlsSession::Step::kWantWrite:
      watchOut(c, true);
      return true;
    case TlsSession::Step::kClosed:  // a port check, not a failed handshake
      return false;
    case TlsSession::Step::kFailed:
      break;
  }
  owner_->handshakeFailed(c->client, error);
  return false;
}

void Receiver::Worker::watchOut(Connection* c, bool out) {
  if (c->watchingOut == out) return;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | (out ? EPOLLOUT : 0u);
  ev.data.ptr = c;
  ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, c->fd, &ev);
  c->watchingOut = out;
}

ssize_t Receiver::Worker::readSome(Connection* c, char* buf, size_t len) {
  if (c->tls != nullptr) {
    ssize_t n = c->tls->Read(buf, len);
    watchOut(c, n == TlsSession::kWouldBlock && c->tls->wantsWrite());
    return n;
  }
  ssize_t n = ::recv(c->fd, buf, len, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return TlsSession::kWouldBlock;
  }
  return n;
}

bool Receiver::Worker::serve(Connection* c, bool lastRead) {
  if (c->handshaking) {
    if (!handshake(c)) return false;
    if (c->handshaking) return true;
  }
  // A TLS session may hold decrypted bytes beyond what one read takes, which
  // no socket event will announce: read until it holds nothing more.
  bool more = true;
  while (more) {
    if (!serveRead(c, lastRead)) return false;
    more = !lastRead && c->tls != nullptr && c->tls->HasPending();
  }
  return true;
}

bool Receiver::Worker::serveRead(Connection* c, bool lastRead) {
  char* buf = buf_.get();
  size_t len = c->pending.size();
  std::memcpy(buf, c->pending.data(), len);
  bool eof = lastRead;
  if (!lastRead) {
    ssize_t n = readSome(c, buf + len, kTcpCapacity - len);
    if (n > 0) {
      len += static_cast<size_t>(n);
    } else if (n == 0) {
      eof = true;
    } else if (n == TlsSession::kWouldBlock) {
      return true;
    } else {
      return false;  // a read error ends the connection, as the peer's close does
    }
  }

  size_t start = 0;
  size_t n = 0;
  FrameResult r;
  while (true) {
    r = NextFrame(std::string_view(buf + start, len - start), eof);
    if (r.kind != FrameResult::kFrame) break;
    ReadMessage(r.text, c->client, &batch_[n]);
    if (!c->peerName.empty()) batch_[n].tlsPeer = c->peerName;
    if (++n == batch_.size()) {
      pass(n);
      n = 0;
    }
    start += r.consumed;
  }
  if (n > 0) pass(n);
  if (r.kind == FrameResult::kClose) {
    CountLoss(Loss::kBadTcpFrames);
    return false;
  }
  if (eof) return false;  // an incomplete counted frame is dropped
  if (len - start == kTcpCapacity) {
    CountLoss(Loss::kBadTcpFrames);  // a frame that cannot fit
    return false;
  }
  c->pending.assign(buf + start, len - start);
  if (c->pending.capacity() > kKeepPending && c->pending.size() <= kKeepPending / 2) {
    c->pending.shrink_to_fit();
  }
  return true;
}

void Receiver::Worker::close(Connection* c) {
  if (c->handshaking) handshaking_--;
  c->tls.reset();
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, c->fd, nullptr);
  ::close(c->fd);
  owner_->open_.fetch_sub(1);
  connections_.erase(c);
}

StatusOr<std::unique_ptr<Receiver>> Receiver::Create(bool udp, const std::string& port,
                                                     Options options) {
  const char* network = udp ? "udp" : "tcp";
  std::string address = "0.0.0.0:" + port;
  auto fail = [&](const std::string& reason) {
    return Status::Unavailable(fmt::format("listen {} {}: {}", network, address, reason));
  };
  StatusOr<uint16_t> number = ResolvePort(port, network);
  if (!number.ok()) return fail(number.message());
  sockaddr_storage addr{};
  auto& a4 = reinterpret_cast<sockaddr_in&>(addr);
  a4.sin_family = AF_INET;
  a4.sin_addr.s_addr = htonl(INADDR_ANY);
  a4.sin_port = htons(*number);
  std::string error;
  int fd = openSocket(addr, udp, false, &error);
  if (fd < 0) return fail(error);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<Receiver>(new Receiver(udp, fd, portOf(addr), options));
}

StatusOr<std::unique_ptr<Receiver>> Receiver::Create(const config::ListenAddress& address,
                                                     Options options) {
  auto fail = [&](const std::string& reason) {
    return Status::Unavailable(fmt::format("listen {}: {}", address.name, reason));
  };
  if (address.transport == config::Transport::kTls && options.tls == nullptr) {
    return fail("no TLS certificate and key");
  }
  if (address.transport != config::Transport::kTls) options.tls = nullptr;
  sockaddr_storage addr{};
  if (address.ipv6) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(addr);
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(address.port);
    inet_pton(AF_INET6, address.host.c_str(), &a6.sin6_addr);
  } else {
    auto& a4 = reinterpret_cast<sockaddr_in&>(addr);
    a4.sin_family = AF_INET;
    a4.sin_port = htons(address.port);
    inet_pton(AF_INET, address.host.c_str(), &a4.sin_addr);
  }
  const bool udp = address.transport == config::Transport::kUdp;
  std::string error;
  int fd = openSocket(addr, udp, options.ipv6Only, &error);
  if (fd < 0) return fail(error);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<Receiver>(new Receiver(udp, fd, portOf(addr), options));
}

Receiver::Receiver(bool udp, int fd, uint16_t port, Options options)
    : udp_(udp), fd_(fd), port_(port), options_(options) {}

Receiver::~Receiver() {
  Stop();
  if (fd_ >= 0) ::close(fd_);
  if (stopFd_ >= 0) ::close(stopFd_);
  if (spareFd_ >= 0) ::close(spareFd_);
}

Status Receiver::Start(Handler handler) {
  handler_ = std::move(handler);
  auto fail = [&](std::string reason) {
    for (auto& w : workers_) {
      w->Drain();
      w->Join();
    }
    workers_.clear();
    return Status::Unavailable("cannot start receiving threads: " + reason);
  };
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) return fail(std::strerror(errno));
  try {
    if (udp_) {
      datagrams_ = std::make_unique<DatagramQueue>(options_.udpQueueBytes / kUdpBlockBytes);
      parser_ = std::thread([this] { udpParseLoop(); });
      thread_ = std::thread([this] { udpReadLoop(); });
      return Status();
    }
    spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int count = options_.workers;
    if (count <= 0) count = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4);
    for (int i = 0; i < count; ++i) {
      auto w = std::make_unique<Worker>(this);
      if (Status s = w->Init(); !s.ok()) return fail(s.message());
      w->Start();
      workers_.push_back(std::move(w));
    }
    thread_ = std::thread([this] { acceptLoop(); });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return Status();
}

void Receiver::Stop() {
  if (stopped_) return;
  stopped_ = true;
  drainDeadline_ = Clock::now() + options_.drainLimit;
  stopping_.store(true);
  if (stopFd_ >= 0) signalEvent(stopFd_);
  if (thread_.joinable()) thread_.join();
  if (parser_.joinable()) parser_.join();  // the reader closed the datagram queue
  // The accepting thread has handed over its last connections.
  for (auto& w : workers_) w->Drain();
  for (auto& w : workers_) w->Join();
}

// The UDP reading thread: takes datagrams off the socket as fast as it can
// and packs them into blocks for the parsing thread. It does nothing else,
// so that a burst finds the kernel's buffer drained and room in the blocks.
void Receiver::udpReadLoop() {
  // Buffers are allocated once and reused for every datagram. They are left
  // unwritten, so that only the pages datagrams land in take memory.
  auto buffers = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(kUdpBatch) * kMaxFrame);
  mmsghdr msgs[kUdpBatch];
  iovec iovs[kUdpBatch];
  sockaddr_storage senders[kUdpBatch];
  uint32_t kernelDrops = kernelDropCount(fd_, 0);  // the socket's count, as last seen
  int read = 0;  // datagrams read since the socket was last drained
  std::unique_ptr<DatagramBlock> block = datagrams_->Empty();
  auto handOver = [&] {
    datagrams_->Push(std::move(block));
    block = datagrams_->Empty();
  };

  while (true) {
    for (int i = 0; i < kUdpBatch; ++i) {
      iovs[i] = {buffers.get() + static_cast<size_t>(i) * kMaxFrame, kMaxFrame};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &senders[i];
      msgs[i].msg_hdr.msg_namelen = sizeof senders[i];
    }
    int n = ::recvmmsg(fd_, msgs, kUdpBatch, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        // Drained.
        if (uint32_t drops = kernelDropCount(fd_, kernelDrops); drops != kernelDrops) {
          CountLoss(Loss::kUdpKernelDrops, drops - kernelDrops);
          kernelDrops = drops;
        }
        if (stopping_.load()) break;  // the block is handed over below
        if (read > 0) {
          // A block goes to the parser when it waits for one. While it is
          // busy (or stalled by a slow disk), the block fills, so that the
          // bound on blocks in flight holds as many datagrams as it can.
          if (!block->Empty() && datagrams_->ParserWaiting()) handOver();
          // Datagrams that trickle in are taken a few at a time: a short
          // pause after a read that drained the socket saves two thread
          // wake-ups per datagram at moderate rates, for half a millisecond
          // of delay. The kernel's buffer holds far more than arrives
          // meanwhile.
          read = 0;
          std::this_thread::sleep_for(kUdpPause);
          continue;
        }
        // Nothing came for a whole pause: a burst is over, and its memory
        // can go.
        if (!block->Empty()) handOver();
        datagrams_->TrimSpares();
        waitReadable(fd_, stopFd_);  // after a stop, one more pass
        continue;
      }
      if (!isTemporary(err)) {  // reception ends for good
        failed_.store(true);
        break;
      }
      if (err != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    read += n;
    for (int i = 0; i < n; ++i) {
      std::string_view datagram(static_cast<const char*>(iovs[i].iov_base), msgs[i].msg_len);
      if (!block->Fits(datagram)) handOver();
      block->Add(senders[i], msgs[i].msg_hdr.msg_namelen, datagram);
    }
    // Keep the parser busy rather than let it wait for a full block, but
    // wake it for a batch's worth at least: a wake-up per read costs more
    // than the read. A smaller part goes when the socket is drained.
    if (datagrams_->ParserWaiting() && block->Count() >= kUdpPassBatch) handOver();
    if (stopping_.load() && Clock::now() >= drainDeadline_) break;
  }
  if (!block->Empty()) datagrams_->Push(std::move(block));
  datagrams_->Close();
}

// The UDP parsing thread: cuts and reads each datagram and passes them on
// in arrival order, a batch at a time.
void Receiver::udpParseLoop() {
  std::vector<SyslogParts> batch(kUdpPassBatch);
  size_t ready = 0;
  sockaddr_storage lastSender{};
  std::string client;
  auto pass = [&] {
    udpReceived_.store(udpReceived_.load(std::memory_order_relaxed) + ready,
                       std::memory_order_relaxed);
    handler_(std::span(batch.data(), ready));
    ready = 0;
  };
  while (std::unique_ptr<DatagramBlock> block = datagrams_->Pop()) {
    block->ForEach([&](const sockaddr_storage& from, std::string_view datagram) {
      std::string_view text;
      if (!ExtractDatagramText(datagram, &text)) return;
      if (client.empty() || std::memcmp(&from, &lastSender, kPeerBytes) != 0) {
        client = addressText(from);
        std::memcpy(&lastSender, &from, kPeerBytes);
      }
      ReadMessage(text, client, &batch[ready]);
      if (++ready == batch.size()) pass();
    });
    if (ready > 0) pass();
    datagrams_->Recycle(std::move(block));
  }
}

void Receiver::acceptLoop() {
  while (!stopping_.load()) {
    if (!waitReadable(fd_, stopFd_)) break;
    acceptPending();
  }
  // Connections whose handshake the kernel completed may already have sent
  // data that it acknowledged: they are served too. Later ones are refused
  // by the closed socket.
  acceptPending();
  ::close(fd_);
  fd_ = -1;
}

// Accepts every connection waiting, handing each to a serving thread, or
// closing it at once when it is one too many or no descriptor is left.
void Receiver::acceptPending() {
  while (true) {
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    int conn =
        ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      if (err == EINTR || err == ECONNABORTED) continue;
      if ((err == EMFILE || err == ENFILE) && spareFd_ >= 0) {
        // Give up the spare descriptor for a moment to take the connection
        // off the queue and close it, rather than leave it hanging there.
        ::close(spareFd_);
        int refused = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) ::close(refused);
        spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        CountLoss(Loss::kRefusedConnections);
        continue;
      }
      // Out of memory and the like: pause briefly rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    if (open_.load() >= options_.maxConnections || InDescriptorReserve(conn)) {
      CountLoss(Loss::kRefusedConnections);
      ::close(conn);
      continue;
    }
    open_.fetch_add(1);
    workers_[nextWorker_]->Hand(conn, addressText(peer));
    nextWorker_ = (nextWorker_ + 1) % workers_.size();
  }
}

uint64_t Receiver::Received() const {
  uint64_t n = udpReceived_.load(std::memory_order_relaxed);
  for (const auto& w : workers_) n += w->Received();
  return n;
}

void Receiver::handshakeFailed(const std::string& client, const std::string& reason) {
  tlsFailures_.fetch_add(1, std::memory_order_relaxed);
  // The host, without the port that changes with every connection.
  std::string_view host(client);
  host = host.substr(0, host.rfind(':'));
  uint64_t suppressed = 0;
  if (!handshakeLog_.ShouldLog(host, Clock::now(), &suppressed)) return;
  if (suppressed > 0) {
    Logf("TLS handshake failed from {}: {} ({} more from there since the last line)", host, reason,
         suppressed);
  } else {
    Logf("TLS handshake failed from {}: {}", host, reason);
  }
}

}  // namespace orvanta::syslog
