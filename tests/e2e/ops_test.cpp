// Operations end to end, against the real binary: several listeners with
// IPv6 and TLS fed by real clients (openssl s_client, syslog-ng's loggen),
// the metrics scrape checked by promtool, health, start-up errors that name
// the bad setting, and forwarding to a (mock) Kafka cluster.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/collector.h"
#include "kafka/mock_cluster.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace orvanta::testing {
namespace {

// A tool on the PATH, else unpacked from its Debian package by test.sh
// into build-tools/; "" when neither.
std::string Tool(const std::string& name) {
  // Looks first in /usr/bin, then in the unpacked tools tree, and returns the first executable it
  // finds; callers treat the empty string as "not installed".
  for (std::string dir : {std::string("/usr/bin"), std::string(ORVANTA_TOOLS_DIR) + "/usr/bin"}) {
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return "";
}

// GET `path` from the web server: the status and the body.
std::pair<int, std::string> Get(uint16_t port, const std::string& path) {
  // A failed connect gives status 0 and an empty body, which no expected status matches.
  int fd = ConnectTcp(port);
  if (fd < 0) return {0, ""};
  // With Connection: close the server ends the connection after replying, so the read loop below
  // stops at EOF.
  SendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) reply.append(buf, n);
  ::close(fd);
  // The status comes from the fixed columns of the status line: in "HTTP/1.1 200 OK", substr(9, 3)
  // is "200". A reply shorter than 12 bytes, or one without the blank line after the headers,
  // yields status 0 and the raw reply.
  size_t body = reply.find("\r\n\r\n");
  if (reply.size() < 12 || body == std::string::npos) return {0, reply};
  return {std::stoi(reply.substr(9, 3)), reply.substr(body + 4)};
}

// "<count> <frame>" for each frame.
std::string OctetCounted(const std::vector<std::string>& frames) {
  // Length-prefixed framing with nothing between frames: {"ab", "xyz"} becomes "2 ab3 xyz".
  std::string out;
  for (const std::string& f : frames) out += std::to_string(f.size()) + " " + f;
  return out;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class OpsTest : public ::testing::Test {
 protected:
  // pki_ is built from c_.dir, so c_ must stay declared before pki_; members are built in
  // declaration order.
  OpsTest() : pki_(MakeTestPki(c_.dir.path())) {}

  // The collector on a UDP, an IPv6-wildcard TCP and a TLS listener.
  void StartListeners() {
    // The TCP entry binds the IPv6 wildcard, and the test below reaches it over IPv4 on 127.0.0.1.
    list_ = "udp://127.0.0.1:" + std::to_string(udp_) + ",tcp://[::]:" + std::to_string(tcp_) +
            ",tls://127.0.0.1:" + std::to_string(tls_);
    // The TLS entry needs both the certificate and the key; without them the start fails, as a
    // case in BadSettingsStopTheStartNamingThem shows.
    c_.Start("udp", "http://127.0.0.1:9",
             {{"SYSLOG_LISTEN", list_},
              {"SYSLOG_TLS_CERT", pki_.serverCert},
              {"SYSLOG_TLS_KEY", pki_.serverKey}});
  }

  // Waits up to 15 s until the journal holds at least `lines` lines; with >= a larger count still
  // passes.
  bool WaitJournal(size_t lines) {
    return WaitFor([&] { return c_.JournalLines().size() >= lines; }, std::chrono::seconds(15));
  }

  Collector c_;
  TestPki pki_;
  // Each port is chosen when the fixture is built, before the collector starts.
  uint16_t udp_ = FreePort(), tcp_ = FreePort(), tls_ = FreePort();
  std::string list_;
};

TEST_F(OpsTest, ListenersTlsMetricsAndHealth) {
  StartListeners();
  ASSERT_TRUE(c_.process->WaitForStderr("Syslog server listening on udp://127.0.0.1:"));

  SendUdp(udp_, "<14>Oct 11 22:14:15 udp-host app: over udp");
  int fd = ConnectTcp(tcp_);  // IPv4 on the IPv6 wildcard
  ASSERT_TRUE(SendAll(fd, "<14>Oct 11 22:14:15 tcp-host app: over tcp\n"));
  ::close(fd);
  // openssl s_client as the TLS syslog client, octet-counted as RFC 5425 asks.
  const std::string frames = OctetCounted({"<14>Oct 11 22:14:15 tls-host app: first over tls",
                                           "<14>Oct 11 22:14:15 tls-host app: second over tls"});
  // printf '%s' sends the frames as they are. With -no_ign_eof, s_client stops when its input
  // ends, so the command returns instead of waiting on the connection.
  ASSERT_EQ(RunCommand({"sh", "-c",
                        "printf '%s' '" + frames + "' | openssl s_client -quiet -no_ign_eof " +
                            "-connect 127.0.0.1:" + std::to_string(tls_) + " >/dev/null 2>&1"}),
            0);
  // Four lines: one over UDP, one over TCP and two over TLS.
  ASSERT_TRUE(WaitJournal(4)) << c_.process->Stderr();
  std::vector<std::string> messages = c_.Messages();
  // Sorted, because the three listeners' messages can reach the journal in any order.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"first over tls", "over tcp", "over udp",
                                                "second over tls"}));

  // The per-listener counters must match what each listener got (1, 1 and 2), and the journal
  // count must match their sum of 4.
  auto [status, metrics] = Get(c_.webPort, "/metrics");
  ASSERT_EQ(status, 200) << metrics;
  for (const std::string& sample :
       {"orvanta_syslog_messages_received_total{listener=\"udp://127.0.0.1:" +
            std::to_string(udp_) + "\"} 1\n",
        "orvanta_syslog_messages_received_total{listener=\"tcp://[::]:" + std::to_string(tcp_) +
            "\"} 1\n",
        "orvanta_syslog_messages_received_total{listener=\"tls://127.0.0.1:" +
            std::to_string(tls_) + "\"} 2\n",
        std::string("orvanta_journal_entries_written_total 4\n"),
        std::string("orvanta_losses_total{kind=\"udp_kernel_drops\"} 0\n"),
        std::string("orvanta_alerts_total{outcome=\"grouped\"} 0\n"),
        std::string("orvanta_alerts_total{outcome=\"failed\"} 0\n")}) {
    EXPECT_TRUE(Contains(metrics, sample)) << sample << " not in\n" << metrics;
  }
  // The leading newline ties the match to the start of a line, so a longer metric name ending in
  // this one does not count.
  EXPECT_TRUE(Contains(metrics, "\nprocess_resident_memory_bytes ")) << metrics;

  // Prometheus's own check of the scrape.
  const std::string promtool = Tool("promtool");
  // A missing promtool fails the test, while a missing loggen only skips LoggenOverTls.
  ASSERT_FALSE(promtool.empty())
      << "promtool missing: ./test.sh unpacks Debian's prometheus package into build-tools/";
  WriteFile(c_.dir.File("scrape.txt"), metrics);
  EXPECT_EQ(RunCommand({"sh", "-c", promtool + " check metrics < " + c_.dir.File("scrape.txt")}),
            0);

  // The health check must answer with exactly the body "OK".
  EXPECT_EQ(Get(c_.webPort, "/healthz"), (std::pair<int, std::string>{200, "OK"}));
  // A clean SIGTERM shutdown must give exit code 0.
  c_.process->Signal(SIGTERM);
  EXPECT_EQ(c_.process->WaitExit(), 0);
}

TEST_F(OpsTest, LoggenOverTls) {
  const std::string loggen = Tool("loggen");
  if (loggen.empty()) GTEST_SKIP() << "loggen missing: ./test.sh unpacks syslog-ng-core";
  StartListeners();
  const std::string prefix = std::string(ORVANTA_TOOLS_DIR) + "/usr";
  // Both variables point loggen at the package unpacked under the tools tree, not at an installed
  // syslog-ng.
  ASSERT_EQ(
      RunCommand({"sh", "-c",
                  "SYSLOGNG_PREFIX=" + prefix + " LD_LIBRARY_PATH=" + prefix + "/lib/syslog-ng " +
                      loggen + " --use-ssl --syslog-proto --number=200 --rate=2000 --quiet " +
                      "127.0.0.1 " + std::to_string(tls_) + " >/dev/null 2>&1"}),
      0);
  // Prints the line count reached and the collector's stderr when the wait runs out.
  ASSERT_TRUE(WaitJournal(200)) << c_.JournalLines().size() << "\n" << c_.process->Stderr();
  size_t sequenced = 0;
  // Every one of the 200 entries must carry "seq: ", so each loggen message arrived and was
  // parsed.
  for (const std::string& m : c_.Messages()) sequenced += Contains(m, "seq: ") ? 1 : 0;
  EXPECT_EQ(sequenced, 200u);
}

// Each bad setting must end the start with exit code 1 and a message that names it. The last case
// checks that two mistyped values are reported together, joined by "; ".
TEST(OpsStartTest, BadSettingsStopTheStartNamingThem) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string error;
  } cases[] = {
      {{{"SYSLOG_LISTEN", "udp://127.0.0.1:0,tcp://logs.example:514"}},
       "Failed to start syslog server: SYSLOG_LISTEN entry \"tcp://logs.example:514\": not an "
       "IPv4 address (IPv6 goes in brackets)"},
      {{{"SYSLOG_LISTEN", "tls://127.0.0.1:0"}},
       "Failed to start syslog server: SYSLOG_LISTEN entry \"tls://127.0.0.1:0\": SYSLOG_TLS_CERT "
       "and SYSLOG_TLS_KEY must name the certificate and its key"},
      {{{"SYSLOG_LISTEN", "udp://127.0.0.1:0"}, {"WEB_LISTEN", "localhost:3000"}},
       "Failed to start web server: WEB_LISTEN \"localhost:3000\": not an IPv4 address"},
      // Mistyped settings stop the start, each named, instead of quietly
      // taking their defaults.
      {{{"SYSLOG_LISTEN", "udp://127.0.0.1:0"},
        {"JOURNAL_SEGMENT_BYTES", "256K"},
        {"RETENTION_DAYS", "abc"}},
       "Invalid configuration: JOURNAL_SEGMENT_BYTES \"256K\": must be a size of at least 1M, in "
       "bytes or with a K, M, G or T suffix; RETENTION_DAYS \"abc\": must be a whole number of "
       "days from 0 to 36500\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::map<std::string, std::string> env = c.env;
    // Each case gets a fresh directory and its own free web port, so one case cannot disturb the
    // next.
    env["WEB_PORT"] = std::to_string(FreePort());
    Process p({OrvantaBinary()}, env, dir.path());
    EXPECT_EQ(p.WaitExit(), 1) << c.error;
    EXPECT_TRUE(Contains(p.Stderr(), c.error)) << p.Stderr();
  }
}

TEST(OpsKafkaTest, EntriesReachKafkaKeyedByHost) {
  MockCluster cluster(3, "syslog", 4);
  Collector c;
  c.Start("tcp", "http://127.0.0.1:9", {{"KAFKA_BROKERS", cluster.bootstraps()}});
  int fd = ConnectTcp(c.syslogPort);
  ASSERT_TRUE(SendAll(fd,
                      "<14>Oct 11 22:14:15 core-1 app: one\n"
                      "<14>Oct 11 22:14:15 edge-2 app: two\n"
                      "<14>Oct 11 22:14:15 core-1 app: three\n"));
  ::close(fd);
  // The delivered-records counter on /metrics is the sign that all three records reached the
  // cluster; on timeout the failure message prints the whole scrape.
  ASSERT_TRUE(WaitFor(
      [&] {
        return Contains(Get(c.webPort, "/metrics").second,
                        "orvanta_kafka_records_total{outcome=\"delivered\"} 3\n");
      },
      std::chrono::seconds(15)))
      << Get(c.webPort, "/metrics").second;
  // The collector is stopped before the cluster is read.
  c.process->Signal(SIGTERM);
  EXPECT_EQ(c.process->WaitExit(), 0);

  std::vector<std::string> core, edge;
  for (const auto& r : cluster.ReadAll()) {
    EXPECT_TRUE(Contains(r.value, "\"sender\":\"127.0.0.1:")) << r.value;
    EXPECT_TRUE(
        Contains(r.value, "\"listener\":\"tcp://0.0.0.0:" + std::to_string(c.syslogPort) + "\""))
        << r.value;
    (r.key == "core-1" ? core : edge).push_back(r.value.substr(r.value.find("\"message\"")));
  }
  EXPECT_EQ(core.size(), 2u);
  ASSERT_EQ(edge.size(), 1u);
  // core-1's two records keep their sending order within the key.
  EXPECT_TRUE(core[0].starts_with("\"message\":\"one\"")) << core[0];
  EXPECT_TRUE(core[1].starts_with("\"message\":\"three\"")) << core[1];
  // Forwarding to Kafka does not take entries away from the journal.
  EXPECT_EQ(c.Messages().size(), 3u);
}

}  // namespace
}  // namespace orvanta::testing
