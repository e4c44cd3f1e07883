// udp_floor: what receiving UDP syslog costs before any work is done on it,
// as a floor under the collector's figures in bench/rsyslog_compare.py.
//
//   udp_floor PORT COUNT      (then: syslog_load udp PORT COUNT)
//
// Takes datagrams from a loopback socket as the collector's UDP reader does
// (a 32 MiB buffer, 64 datagrams a read, a 0.5 ms pause after a read that
// drained the socket) and does nothing with them. Prints how many arrived
// and the process's CPU time per datagram once none has come for 2 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: udp_floor PORT COUNT\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const long want = std::atol(argv[2]);
  constexpr int kBatch = 64;
  constexpr size_t kFrame = 65536;

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int size = 32 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("bind");
    return 1;
  }

  auto buffers = std::make_unique_for_overwrite<char[]>(kBatch * kFrame);
  std::vector<mmsghdr> msgs(kBatch);
  std::vector<iovec> iovs(kBatch);
  std::vector<sockaddr_in6> senders(kBatch);
  long received = 0;
  bool readSincePause = false;
  while (received < want) {
    for (int i = 0; i < kBatch; ++i) {
      iovs[i] = {buffers.get() + i * kFrame, kFrame};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &senders[i];
      msgs[i].msg_hdr.msg_namelen = sizeof senders[i];
    }
    int n = recvmmsg(fd, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (n > 0) {
      received += n;
      readSincePause = true;
      continue;
    }
    if (readSincePause) {
      readSincePause = false;
      usleep(500);
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) == 0) break;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("received %ld of %ld, %.3f us of CPU a datagram\n", received, want,
              received > 0 ? cpu * 1e6 / static_cast<double>(received) : 0.0);
  return 0;
}
