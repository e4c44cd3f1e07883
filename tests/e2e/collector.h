// The real collector for end-to-end tests: build/orvanta in a temporary
// directory on free loopback ports, its journal, and a live-feed browser
// played by a raw WebSocket client.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "support/test_support.h"

namespace orvanta::testing {

struct Collector {
  TempDir dir;
  uint16_t syslogPort = FreePort();
  uint16_t webPort = FreePort();
  std::unique_ptr<Process> process;
  int openFileLimit = 0;  // the child's descriptor limit when not 0

  // Starts the collector with SYSLOG_PROTOCOL `protocol`, the Bot API at
  // `apiUrl` and `env` on top, and waits for its listening lines (with no
  // readable standard error, until the web port answers).
  void Start(const std::string& protocol, const std::string& apiUrl = "http://127.0.0.1:9",
             const std::map<std::string, std::string>& env = {},
             StderrTo stderrTo = StderrTo::kFile);

  // The journal's lines, and their message columns, from `path` (by default
  // the journal in the working directory).
  std::vector<std::string> JournalLines(const std::string& path = "") const;
  std::vector<std::string> Messages(const std::string& path = "") const;
};

// The seven columns of a journal line.
std::vector<std::string> Fields(const std::string& line);

// One live-feed browser: opens "/ws" and reads everything the collector
// sends on a thread of its own until the connection ends.
class FeedClient {
 public:
  explicit FeedClient(uint16_t webPort);
  ~FeedClient();
  FeedClient(const FeedClient&) = delete;
  FeedClient& operator=(const FeedClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Waits until the bytes received hold `text`.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for a close frame; its status code (0 when it carries none), or
  // nothing when the connection ended without one or the time ran out.
  std::optional<uint16_t> WaitClose(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::string received() const;

  int fd_ = -1;
  mutable Mutex mu_;
  std::string received_ GUARDED_BY(mu_);  // every byte after the handshake
  bool ended_ GUARDED_BY(mu_) = false;
  std::thread reader_;
};

}  // namespace orvanta::testing
