#include "syslog/receiver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/net.h"
#include "syslog/framing.h"
#include "syslog/reading.h"

namespace orvanta::syslog {
namespace {

// The kernel's receive buffer for the UDP socket. Small buffers drop bursts
// whenever reception pauses for a few milliseconds, so ask for plenty.
constexpr int kUdpReceiveBuffer = 8 << 20;
constexpr int kUdpBatch = 16;

std::string addressText(const sockaddr_in& addr) {
  char host[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr.sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(addr.sin_port));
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

}  // namespace

StatusOr<std::unique_ptr<Receiver>> Receiver::Listen(bool udp, const std::string& port) {
  const char* network = udp ? "udp" : "tcp";
  std::string address = "0.0.0.0:" + port;
  auto fail = [&](const std::string& reason) {
    return Status::Unavailable(fmt::format("listen {} {}: {}", network, address, reason));
  };
  StatusOr<uint16_t> number = ResolvePort(port, network);
  if (!number.ok()) return fail(number.message());

  int fd = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
  int one = 1;
  if (!udp) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(*number);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::string reason = fmt::format("bind: {}", std::strerror(errno));
    ::close(fd);
    return fail(reason);
  }
  if (!udp && ::listen(fd, SOMAXCONN) != 0) {
    std::string reason = fmt::format("listen: {}", std::strerror(errno));
    ::close(fd);
    return fail(reason);
  }
  if (udp) setReceiveBuffer(fd);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<Receiver>(new Receiver(udp, fd, ntohs(addr.sin_port)));
}

Receiver::~Receiver() { ::close(fd_); }

void Receiver::Start(Handler handler) {
  handler_ = std::move(handler);
  if (udp_) {
    std::thread([this] { udpLoop(); }).detach();
  } else {
    std::thread([this] { acceptLoop(); }).detach();
  }
}

void Receiver::udpLoop() {
  // Buffers are allocated once and reused for every datagram.
  std::vector<char> buffers(static_cast<size_t>(kUdpBatch) * kMaxFrame);
  mmsghdr msgs[kUdpBatch];
  iovec iovs[kUdpBatch];
  sockaddr_in senders[kUdpBatch];
  SyslogParts parts;
  sockaddr_in lastSender{};
  std::string client;

  while (true) {
    for (int i = 0; i < kUdpBatch; ++i) {
      iovs[i] = {buffers.data() + static_cast<size_t>(i) * kMaxFrame, kMaxFrame};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &senders[i];
      msgs[i].msg_hdr.msg_namelen = sizeof senders[i];
    }
    int n = ::recvmmsg(fd_, msgs, kUdpBatch, MSG_WAITFORONE, nullptr);
    if (n < 0) {
      if (!isTemporary(errno)) return;  // reception ends for good
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    for (int i = 0; i < n; ++i) {
      std::string_view text;
      std::string_view datagram(static_cast<const char*>(iovs[i].iov_base), msgs[i].msg_len);
      if (!ExtractDatagramText(datagram, &text)) continue;
      const sockaddr_in& from = senders[i];
      if (client.empty() || from.sin_port != lastSender.sin_port ||
          from.sin_addr.s_addr != lastSender.sin_addr.s_addr) {
        client = addressText(from);
        lastSender = from;
      }
      ReadMessage(text, client, &parts);
      handler_(&parts);
    }
  }
}

void Receiver::acceptLoop() {
  while (true) {
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // Out of descriptors and the like: pause briefly rather than spin.
      if (errno != EINTR && errno != ECONNABORTED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    std::thread([this, conn] { serveConnection(conn); }).detach();
  }
}

void Receiver::serveConnection(int fd) {
  sockaddr_in peer{};
  socklen_t peerLen = sizeof peer;
  getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen);
  const std::string client = addressText(peer);

  // Room for the largest frame, its count or line end, and some slack.
  constexpr size_t kCapacity = kMaxFrame + 64;
  std::unique_ptr<char[]> buf(new char[kCapacity]);
  size_t len = 0;
  bool eof = false;
  SyslogParts parts;

  while (true) {
    size_t start = 0;
    FrameResult r;
    while (true) {
      r = NextFrame(std::string_view(buf.get() + start, len - start), eof);
      if (r.kind != FrameResult::kFrame) break;
      ReadMessage(r.text, client, &parts);
      handler_(&parts);
      start += r.consumed;
    }
    if (r.kind == FrameResult::kClose || eof) break;
    std::memmove(buf.get(), buf.get() + start, len - start);
    len -= start;
    if (len == kCapacity) break;  // a frame header that cannot fit
    ssize_t n = ::recv(fd, buf.get() + len, kCapacity - len, 0);
    if (n > 0) {
      len += static_cast<size_t>(n);
    } else if (n == 0) {
      eof = true;
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(fd);
}

}  // namespace orvanta::syslog
