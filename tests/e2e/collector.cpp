/*
 * Implements the end-to-end helpers. Collector starts the orvanta binary with its ports and
 * settings in the environment and reads back its journal, Fields splits a journal line into
 * columns, and FeedClient acts as a live-feed browser over a raw WebSocket. FeedClient's
 * constructor performs the upgrade on the calling thread, then a reader thread appends every byte
 * to received_ under mu_ until recv returns 0 or an error. WaitFor and WaitClose poll that buffer,
 * and the destructor shuts the socket down so the reader ends before it is joined.
 */
#include "e2e/collector.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

namespace orvanta::testing {

void Collector::Start(const std::string& protocol, const std::string& apiUrl,
                      const std::map<std::string, std::string>& env, StderrTo stderrTo) {
  // The four basic variables come first, and entries in env are written over them, so a test can
  // replace the ports, protocol or API address.
  std::map<std::string, std::string> all = {{"SYSLOG_PORT", std::to_string(syslogPort)},
                                            {"SYSLOG_PROTOCOL", protocol},
                                            {"WEB_PORT", std::to_string(webPort)},
                                            {"TELEGRAM_API_URL", apiUrl}};
  for (const auto& [k, v] : env) all[k] = v;
  process = std::make_unique<Process>(std::vector<std::string>{OrvantaBinary()}, all, dir.path(),
                                      stderrTo, openFileLimit);
  // When standard error does not go to a file, the listening lines cannot be read, so readiness is
  // judged only by the web port accepting a connection.
  if (stderrTo != StderrTo::kFile) {
    // The web server starts after the syslog listener.
    int fd = -1;
    ASSERT_TRUE(WaitFor([&] { return (fd = ConnectTcp(webPort)) >= 0; })) << "no web port";
    close(fd);
    return;
  }
  ASSERT_TRUE(process->WaitForStderr("Syslog server listening")) << process->Stderr();
  ASSERT_TRUE(process->WaitForStderr("Web GUI listening")) << process->Stderr();
  // The web server logs its listening line a moment before it listens.
  int fd = -1;
  ASSERT_TRUE(WaitFor([&] { return (fd = ConnectTcp(webPort)) >= 0; })) << "no web port";
  close(fd);
}

std::vector<std::string> Collector::JournalLines(const std::string& path) const {
  std::vector<std::string> lines;
  // An empty path means logs.log in the collector's directory.
  std::istringstream in(ReadFile(path.empty() ? dir.File("logs.log") : path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Collector::Messages(const std::string& path) const {
  std::vector<std::string> out;
  // Index 6 is the seventh column, the message. It may itself contain "|", because Fields leaves
  // everything after the sixth bar in that column.
  for (const std::string& line : JournalLines(path)) out.push_back(Fields(line)[6]);
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  // The first six columns are split off at "|". If a bar is missing, that column takes the rest of
  // the line and the columns after it come out empty. For example, "a|b|c|d|e|f|msg|x" gives a to
  // f and then "msg|x".
  for (int i = 0; i < 6; ++i) {
    size_t bar = line.find('|', start);
    f.push_back(line.substr(start, bar - start));
    start = bar == std::string::npos ? line.size() : bar + 1;
  }
  f.push_back(line.substr(start));
  return f;
}

FeedClient::FeedClient(uint16_t webPort) {
  // The web server logs its listening line a moment before it listens.
  int fd = -1;
  // If the port does not answer within 5 s, fd_ stays -1 and connected() reports false.
  testing::WaitFor([&] { return (fd = ConnectTcp(webPort)) >= 0; }, std::chrono::seconds(5));
  if (fd < 0) return;
  std::string request =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(webPort) +
      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  std::string head;
  // The head is read one byte at a time, stopping at the blank line, so no byte of the first
  // WebSocket frame is taken here; the reader thread receives all of it.
  if (SendAll(fd, request)) {
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
  }
  // Any status other than 101, including an empty head after a failed send, leaves the client
  // unconnected.
  if (head.rfind("HTTP/1.1 101", 0) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
  reader_ = std::thread([this] {
    char buf[65536];
    while (true) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      // The lock is taken only after recv returns, so a reader waiting for data never holds up
      // received() or WaitClose.
      MutexLock lock(&mu_);
      if (n <= 0) {
        ended_ = true;
        return;
      }
      received_.append(buf, static_cast<size_t>(n));
    }
  });
  // The connection joins the feed just after the 101, and says so with its
  // hello: an entry broadcast before that is counted in the hello, not sent.
  WaitFor(R"("type":"hello")", std::chrono::seconds(5));
}

FeedClient::~FeedClient() {
  if (fd_ < 0) return;
  // shutdown makes the reader's blocked recv return, so the join cannot hang. The descriptor is
  // closed only once the thread is done with it.
  shutdown(fd_, SHUT_RDWR);
  reader_.join();
  close(fd_);
}

std::string FeedClient::received() const {
  MutexLock lock(&mu_);
  return received_;
}

bool FeedClient::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  return testing::WaitFor([&] { return received().find(text) != std::string::npos; }, timeout);
}

std::optional<uint16_t> FeedClient::WaitClose(std::chrono::milliseconds timeout) {
  std::optional<uint16_t> code;
  testing::WaitFor(
      [&] {
        // Server frames are unmasked: 2, 4 or 10 header bytes, then the payload.
        std::string data = received();
        size_t at = 0;
        // Walks the complete frames in order. The low 7 bits of the second byte give the length;
        // 126 or 127 means a 16- or 64-bit big-endian length follows. A partial frame stops the
        // walk until more data arrives.
        while (at + 2 <= data.size()) {
          auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
          uint64_t len = byte(at + 1) & 0x7F;
          size_t header = 2;
          if (len == 126 || len == 127) {
            header = len == 126 ? 4 : 10;
            if (at + header > data.size()) break;
            len = 0;
            for (size_t i = at + 2; i < at + header; ++i) len = len << 8 | byte(i);
          }
          if (at + header + len > data.size()) break;
          // Opcode 8 is a close frame. Its first two payload bytes are the status code, so 0x03
          // 0xE8 gives 1000.
          if ((byte(at) & 0x0F) == 0x8) {
            code = len >= 2 ? static_cast<uint16_t>(byte(at + header) << 8 | byte(at + header + 1))
                            : 0;
            return true;
          }
          at += header + len;
        }
        // When no close frame is found, the wait ends only once the reader has seen the connection
        // end, and then the result holds no code.
        MutexLock lock(&mu_);
        return ended_;
      },
      timeout);
  return code;
}

}  // namespace orvanta::testing
