/*
 * Tests the Kafka forwarder against an in-process mock cluster of three brokers holding a
 * four-partition "syslog" topic. The record test pins the JSON built by AppendKafkaRecord. The
 * forwarder tests feed entries through Forward, wait on the counts of delivered, buffered and
 * dropped entries, and read the topic back through MockCluster::ReadAll to check keys, partitions
 * and order. Outages come from setting brokers down, and produce failures from librdkafka's mock
 * error injection.
 */
#include "kafka/forwarder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "kafka/mock_cluster.h"
#include "support/test_support.h"

namespace orvanta::kafka {
namespace {

using orvanta::testing::MockCluster;
using orvanta::testing::SleepMs;
using orvanta::testing::WaitFor;

constexpr int kPartitions = 4;
constexpr int16_t kProduceApiKey = 0;

// "m" and the number (built in two steps: GCC 12 warns falsely on "m" + ...).
std::string Msg(int n) {
  std::string s = "m";
  s += std::to_string(n);
  return s;
}

LogEntry Entry(const std::string& host, int n) {
  LogEntry e;
  e.Timestamp = "2024-05-01T10:00:00Z";
  e.Facility = 4;
  e.Severity = 6;
  e.Hostname = host;
  e.Tag = "sshd";
  e.Message = Msg(n);
  return e;
}

TEST(KafkaRecordTest, JournalFieldsThenSenderAndListener) {
  struct Case {
    LogEntry entry;
    std::string sender, listener, json;
  } cases[] = {
      {Entry("core-1", 7), "192.0.2.1:5140", "udp://0.0.0.0:514",
       R"({"timestamp":"2024-05-01T10:00:00Z","facility":4,"severity":6,"hostname":"core-1",)"
       R"("tag":"sshd","message":"m7","sender":"192.0.2.1:5140","listener":"udp://0.0.0.0:514"})"},
      {{"", "0001-01-01T00:00:00Z", 0, 0, "a\"b", "", "x\\y\n<\xff"},
       "[2001:db8::1]:600",
       "tls://[::]:6514",
       R"({"timestamp":"0001-01-01T00:00:00Z","facility":0,"severity":0,"hostname":"a\"b",)"
       R"("tag":"","message":"x\\y\n\u003c\ufffd","sender":"[2001:db8::1]:600",)"
       R"("listener":"tls://[::]:6514"})"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendKafkaRecord(c.entry, c.sender, c.listener, &out);
    EXPECT_EQ(out, c.json);
  }
}

class ForwarderTest : public ::testing::Test {
 protected:
  // Three brokers and kPartitions partitions of the "syslog" topic.
  ForwarderTest() : cluster_(3, "syslog", kPartitions) {}

  // Quick reconnects and retries, so that an outage ends within the test.
  ForwarderOptions Options() {
    ForwarderOptions o;
    o.brokers = cluster_.bootstraps();
    o.properties = {{"reconnect.backoff.ms", "10"},
                    {"reconnect.backoff.max.ms", "100"},
                    {"retry.backoff.ms", "10"}};
    return o;
  }

  std::unique_ptr<Forwarder> Start(ForwarderOptions o) {
    auto f = Forwarder::Create(std::move(o));
    EXPECT_TRUE(f.ok()) << f.message();
    // On failure the test is marked failed and null is returned.
    return f.ok() ? std::move(f).value() : nullptr;
  }

  bool WaitDelivered(Forwarder& f, uint64_t n) {
    // Polls the delivered count for up to 20 s.
    return WaitFor([&] { return f.counts().delivered >= n; }, std::chrono::seconds(20));
  }

  // The messages stored for each key, in partition order; fails when one
  // key's records are spread over several partitions.
  std::map<std::string, std::vector<std::string>> ReadByHost() {
    std::map<std::string, std::vector<std::string>> byHost;
    std::map<std::string, int32_t> partitionOf;
    for (const auto& r : cluster_.ReadAll()) {
      // The first record of a key fixes its partition, and each later record of that key must
      // carry the same one.
      auto [it, fresh] = partitionOf.emplace(r.key, r.partition);
      EXPECT_EQ(it->second, r.partition) << r.key << " in two partitions";
      // 11 is the length of "message":" so that at + 11 points at the value: from "message":"m7",
      // the characters up to the next quote give "m7".
      auto at = r.value.find("\"message\":\"");
      auto end = r.value.find('"', at + 11);
      byHost[r.key].push_back(r.value.substr(at + 11, end - at - 11));
    }
    return byHost;
  }

  static std::vector<std::string> Sequence(int from, int to) {
    std::vector<std::string> s;
    for (int i = from; i < to; i++) s.push_back(Msg(i));
    return s;
  }

  MockCluster cluster_;
};

TEST_F(ForwarderTest, DeliversEveryEntryKeyedByHostInItsOrder) {
  auto f = Start(Options());
  const std::vector<std::string> hosts = {"core-1", "edge-2", "fw-3", "sw-4", "sw-5"};
  // 200 rounds over 5 hosts, 1000 entries in all, with the hosts interleaved.
  for (int i = 0; i < 200; i++) {
    for (const auto& h : hosts) ASSERT_TRUE(f->Forward(Entry(h, i), "192.0.2.9:514", "udp"));
  }
  ASSERT_TRUE(WaitDelivered(*f, 1000)) << f->counts().delivered;

  auto byHost = ReadByHost();
  ASSERT_EQ(byHost.size(), hosts.size());
  // Each host's messages must come back as m0 to m199 in order, despite the interleaving.
  for (const auto& h : hosts) EXPECT_EQ(byHost[h], Sequence(0, 200)) << h;

  auto records = cluster_.ReadAll();
  std::string expected;
  // Records are sorted by partition and offset, so records[0] is the first of its partition and
  // its host's m0.
  AppendKafkaRecord(Entry(records[0].key, 0), "192.0.2.9:514", "udp", &expected);
  EXPECT_EQ(records[0].value, expected);
  EXPECT_EQ(f->counts().dropped, 0u);
}

TEST_F(ForwarderTest, EntriesWaitWhileBrokersAreDownAndFollowWhenBack) {
  auto f = Start(Options());
  ASSERT_TRUE(f->Forward(Entry("core-1", 0), "", ""));
  ASSERT_TRUE(WaitDelivered(*f, 1));

  // The brokers go down only after the first delivery, so the producer is known to have been
  // connected.
  cluster_.SetDown();
  auto begin = std::chrono::steady_clock::now();
  for (int i = 1; i <= 300; i++) ASSERT_TRUE(f->Forward(Entry("core-1", i), "", ""));
  // 300 entries must be taken within 500 ms, so Forward only queues them and does not wait for
  // delivery.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500))
      << "forwarding waited for the brokers";
  SleepMs(500);
  EXPECT_EQ(f->counts().delivered, 1u);
  // All 300 are held as buffered while nothing gets through.
  EXPECT_EQ(f->counts().buffered, 300u);

  cluster_.SetUp();
  ASSERT_TRUE(WaitDelivered(*f, 301));
  // Entry 0 and then entries 1 to 300, in order, under the one key.
  EXPECT_EQ(ReadByHost()["core-1"], Sequence(0, 301));
  EXPECT_EQ(f->counts().dropped, 0u);
}

TEST_F(ForwarderTest, FullBufferAndExpiredEntriesAreDroppedAndCounted) {
  ForwarderOptions o = Options();
  // Room for 10 records, and 800 ms before a waiting record is given up.
  o.bufferRecords = 10;
  o.deliveryTimeout = std::chrono::milliseconds(800);
  cluster_.SetDown();
  auto f = Start(std::move(o));

  int accepted = 0;
  for (int i = 0; i < 15; i++) accepted += f->Forward(Entry("core-1", i), "", "") ? 1 : 0;
  // With the cluster down from the start, the first 10 are taken and the other 5 are refused and
  // counted as dropped at once; the 10 then expire, bringing the dropped count to 15.
  EXPECT_EQ(accepted, 10);
  EXPECT_EQ(f->counts().dropped, 5u);
  ASSERT_TRUE(WaitFor([&] { return f->counts().dropped == 15; }));
  EXPECT_EQ(f->counts().buffered, 0u);

  // After the outage, new entries flow again.
  cluster_.SetUp();
  ASSERT_TRUE(f->Forward(Entry("core-1", 99), "", ""));
  ASSERT_TRUE(WaitDelivered(*f, 1));
  EXPECT_EQ(ReadByHost()["core-1"], std::vector<std::string>{"m99"});
}

// Produce requests refused with a retriable error are sent again; each entry
// is stored once and in its place. A batch that a broker stored but whose
// acknowledgement was lost is re-sent too: the brokers drop such a copy by
// its producer id and sequence number, so the producer must have asked for
// an id. (The mock cluster checks sequence numbers of transactional
// producers only, so the drop itself cannot be shown here.)
TEST_F(ForwarderTest, RetriedBatchesAreStoredOnceInOrderByAnIdempotentProducer) {
  // Key 22 is Kafka's InitProducerId request.
  constexpr int16_t kInitProducerIdApiKey = 22;
  for (int32_t broker = 1; broker <= 3; broker++) {
    // One reply without error is stacked per broker for that request; each request for a producer
    // id takes one off the stack.
    rd_kafka_mock_broker_push_request_error_rtts(cluster_.get(), broker, kInitProducerIdApiKey, 1,
                                                 RD_KAFKA_RESP_ERR_NO_ERROR, 0);
  }
  ForwarderOptions o = Options();
  o.properties.push_back({"batch.num.messages", "10"});
  auto f = Start(std::move(o));
  ASSERT_TRUE(f->Forward(Entry("core-1", 0), "", ""));
  ASSERT_TRUE(WaitDelivered(*f, 1));

  size_t idRequestsLeft = 0;
  for (int32_t broker = 1; broker <= 3; broker++) {
    size_t n = 0;
    rd_kafka_mock_broker_error_stack_cnt(cluster_.get(), broker, kInitProducerIdApiKey, &n);
    idRequestsLeft += n;
  }
  // Three replies were stacked and two are left, so exactly one id request was made.
  EXPECT_EQ(idRequestsLeft, 2u) << "the producer asked for no producer id";

  // The next three produce requests fail in turn with these retriable errors.
  rd_kafka_mock_push_request_errors(cluster_.get(), kProduceApiKey, 3,
                                    RD_KAFKA_RESP_ERR_NOT_ENOUGH_REPLICAS,
                                    RD_KAFKA_RESP_ERR_REQUEST_TIMED_OUT,
                                    RD_KAFKA_RESP_ERR__TRANSPORT);  // a dropped connection
  // With batch.num.messages at 10, the 100 entries go out in several batches, each of which may
  // meet one of the errors.
  for (int i = 1; i <= 100; i++) ASSERT_TRUE(f->Forward(Entry("core-1", i), "", ""));
  ASSERT_TRUE(WaitDelivered(*f, 101));
  // Stopped before reading back, so nothing is still in flight.
  f->Stop();
  EXPECT_EQ(ReadByHost()["core-1"], Sequence(0, 101));
  EXPECT_EQ(f->counts().dropped, 0u);
}

TEST_F(ForwarderTest, StopFlushesAndCountsWhatItCannotDeliver) {
  {
    ForwarderOptions o = Options();
    o.properties.push_back({"linger.ms", "2000"});  // nothing would leave before Stop
    auto f = Start(std::move(o));
    for (int i = 0; i < 20; i++) ASSERT_TRUE(f->Forward(Entry("core-1", i), "", ""));
    f->Stop();
    // Stop flushes, so all 20 are delivered even though linger would have held them.
    EXPECT_EQ(f->counts().delivered, 20u);
    EXPECT_EQ(ReadByHost()["core-1"], Sequence(0, 20));
  }
  cluster_.SetDown();
  ForwarderOptions o = Options();
  // With the brokers down, Stop gives up after 300 ms: it must return within 2 s and count all 20
  // entries as dropped.
  o.flushTimeout = std::chrono::milliseconds(300);
  auto f = Start(std::move(o));
  for (int i = 0; i < 20; i++) ASSERT_TRUE(f->Forward(Entry("core-2", i), "", ""));
  auto begin = std::chrono::steady_clock::now();
  f->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  EXPECT_EQ(f->counts().dropped, 20u);
  EXPECT_EQ(f->counts().buffered, 0u);
}

TEST(ForwarderCreateTest, RefusedPropertyIsAnError) {
  ForwarderOptions o;
  // Creation must fail on the unknown property, and the error must name it.
  o.brokers = "127.0.0.1:9";
  o.properties = {{"no.such.property", "1"}};
  auto f = Forwarder::Create(std::move(o));
  ASSERT_FALSE(f.ok());
  EXPECT_NE(f.message().find("no.such.property"), std::string::npos) << f.message();
}

}  // namespace
}  // namespace orvanta::kafka
