// syslog_load: sends typical router messages to a collector on loopback, for
// measuring intake throughput end to end.
//
//   syslog_load tcp|tcp-octet|udp PORT COUNT [CONNECTIONS] [RATE]
//
// "tcp" frames each message with a line feed, "tcp-octet" with an octet
// count (RFC 6587). Without RATE (messages per second, over all
// connections) the sender sends as fast as it can: over TCP the collector's
// intake paces it (flow control), so the time until every message is
// journaled is the intake's rate. With RATE the sender keeps to it, or
// falls behind when TCP's flow control holds it back: what reaches the
// journal, and when, shows whether the collector keeps up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string message(long i) {
  char buf[200];
  int n = std::snprintf(buf, sizeof buf,
                        "<187>Mar  1 08:15:30 core-sw%ld %%LINK-3-UPDOWN: Interface "
                        "GigabitEthernet0/%ld, changed state to down seq=%ld",
                        i % 16, i % 48, i);
  return std::string(buf, static_cast<size_t>(n));
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

using Clock = std::chrono::steady_clock;

// Paces a sender at `rate` messages per second; no pacing for 0.
class Pacer {
 public:
  explicit Pacer(double rate) : rate_(rate), start_(Clock::now()) {}
  void Wait(long sent) {
    if (rate_ <= 0) return;
    std::this_thread::sleep_until(
        start_ + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(static_cast<double>(sent) / rate_)));
  }

 private:
  double rate_;
  Clock::time_point start_;
};

void sendTcp(int port, long from, long to, bool octet, double rate) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  std::string chunk;
  Pacer pacer(rate);
  // Paced in chunks of a millisecond's worth, unpaced in chunks of 60 KB.
  const size_t chunkBytes =
      rate > 0 ? std::max<size_t>(200, static_cast<size_t>(rate / 1000) * 120) : 60000;
  for (long i = from; i < to; ++i) {
    if (chunk.empty()) pacer.Wait(i - from);
    std::string m = message(i);
    if (octet) {
      chunk += std::to_string(m.size());
      chunk += ' ';
      chunk += m;
    } else {
      chunk += m;
      chunk += '\n';
    }
    if (chunk.size() > chunkBytes || i + 1 == to) {
      for (size_t off = 0; off < chunk.size();) {
        ssize_t n = send(fd, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
        if (n <= 0) std::exit(1);
        off += static_cast<size_t>(n);
      }
      chunk.clear();
    }
  }
  close(fd);
}

void sendUdp(int port, long from, long to, double rate) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr = loopback(port);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  constexpr int kBatch = 64;
  std::vector<std::string> texts(kBatch);
  mmsghdr msgs[kBatch];
  iovec iovs[kBatch];
  Pacer pacer(rate);
  for (long i = from; i < to;) {
    pacer.Wait(i - from);
    int n = 0;
    for (; n < kBatch && i < to; ++n, ++i) {
      texts[n] = message(i);
      iovs[n] = {texts[n].data(), texts[n].size()};
      msgs[n] = {};
      msgs[n].msg_hdr.msg_iov = &iovs[n];
      msgs[n].msg_hdr.msg_iovlen = 1;
    }
    for (int sent = 0; sent < n;) {
      int r = sendmmsg(fd, msgs + sent, static_cast<unsigned>(n - sent), 0);
      if (r <= 0) break;
      sent += r;
    }
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s tcp|tcp-octet|udp PORT COUNT [CONNECTIONS] [RATE]\n", argv[0]);
    return 2;
  }
  std::string proto = argv[1];
  int port = std::atoi(argv[2]);
  long count = std::atol(argv[3]);
  int conns = argc > 4 ? std::atoi(argv[4]) : 1;
  double rate = argc > 5 ? std::atof(argv[5]) / conns : 0;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < conns; ++c) {
    long from = count * c / conns, to = count * (c + 1) / conns;
    if (proto == "udp") {
      threads.emplace_back(sendUdp, port, from, to, rate);
    } else {
      threads.emplace_back(sendTcp, port, from, to, proto == "tcp-octet", rate);
    }
  }
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("sent %ld messages in %.3f s (%.0f/s)\n", count, secs,
              static_cast<double>(count) / secs);
}
