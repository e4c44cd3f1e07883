// Faults a peer or the environment can cause, against the real binary: a
// standard error that cannot be written.
#include <gtest/gtest.h>

#include "e2e/collector.h"
#include "support/test_support.h"
#include "web/http_client.h"

namespace orvanta {
namespace {

using testing::Collector;
using testing::StderrTo;

// A service whose standard error nobody reads (a pipe whose reader has
// gone) or that has none: every sender can make the collector log (an empty
// message does), so a failed log write must cost the line, never the
// process, and the line must never land in the journal instead.
TEST(Faults, UnwritableStandardErrorDropsLogLines) {
  for (StderrTo to : {StderrTo::kPipeWithoutReader, StderrTo::kClosed}) {
    SCOPED_TRACE(to == StderrTo::kClosed ? "closed" : "pipe without reader");
    Collector c;
    c.Start("udp", "http://127.0.0.1:9", {}, to);
    testing::SendUdp(c.syslogPort, "<13>Jan  1 00:00:00 host app: ");
    testing::SendUdp(c.syslogPort, "<13>Jan  1 00:00:00 host app: after the lost lines");
    ASSERT_TRUE(testing::WaitFor([&] { return c.JournalLines().size() == 2; })) << c.process->pid();
    EXPECT_EQ(c.Messages(), (std::vector<std::string>{"", "after the lost lines"}));
    EXPECT_EQ(c.process->WaitExit(std::chrono::milliseconds(0)), -1) << "the collector ended";

    if (to == StderrTo::kClosed) continue;  // the lines went to /dev/null
    web::testing::HttpReply metrics = web::testing::Exchange(c.webPort, "GET", "/metrics");
    ASSERT_EQ(metrics.status, 200);
    const std::string key = "orvanta_losses_total{kind=\"log_lines_dropped\"} ";
    size_t at = metrics.body.find(key);
    ASSERT_NE(at, std::string::npos) << metrics.body;
    // At least the start-up lines and the empty message's line.
    EXPECT_GE(std::stoul(metrics.body.substr(at + key.size())), 3u);
  }
}

}  // namespace
}  // namespace orvanta
