/*
 * Wraps librdkafka's mock cluster for tests: a producer handle hosts the cluster, which is made
 * with the topic already in place, and ReadAll reads every stored record back with a new consumer.
 * Broker outages are switched through SetDown and SetUp. The destructor takes down the cluster and
 * then the handle, the reverse of their creation.
 */
#include "kafka/mock_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace orvanta::testing {

namespace {

// log_level 0 keeps librdkafka from logging during tests; a failure to set it is ignored.
rd_kafka_conf_t* quietConf() {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char err[256];
  rd_kafka_conf_set(conf, "log_level", "0", err, sizeof(err));
  return conf;
}

}  // namespace

MockCluster::MockCluster(int brokers, const std::string& topic, int partitions)
    : topic_(topic), partitions_(partitions) {
  char err[256];
  // librdkafka takes over the configuration when the handle is made.
  handle_ = rd_kafka_new(RD_KAFKA_PRODUCER, quietConf(), err, sizeof(err));
  if (handle_ == nullptr) ADD_FAILURE() << err;
  cluster_ = rd_kafka_mock_cluster_new(handle_, brokers);
  // Each partition is replicated on as many brokers as the cluster has.
  rd_kafka_mock_topic_create(cluster_, topic.c_str(), partitions, brokers);
}

MockCluster::~MockCluster() {
  // The cluster is destroyed before the handle it was created on.
  rd_kafka_mock_cluster_destroy(cluster_);
  rd_kafka_destroy(handle_);
}

std::string MockCluster::bootstraps() const { return rd_kafka_mock_cluster_bootstraps(cluster_); }

void MockCluster::SetDown(int32_t id) { rd_kafka_mock_broker_set_down(cluster_, id); }
void MockCluster::SetUp(int32_t id) { rd_kafka_mock_broker_set_up(cluster_, id); }

std::vector<MockCluster::Record> MockCluster::ReadAll() {
  std::vector<Record> records;
  rd_kafka_conf_t* conf = quietConf();
  char err[256];
  rd_kafka_conf_set(conf, "bootstrap.servers", bootstraps().c_str(), err, sizeof(err));
  rd_kafka_conf_set(conf, "group.id", "orvanta-tests", err, sizeof(err));
  rd_kafka_conf_set(conf, "enable.auto.commit", "false", err, sizeof(err));
  rd_kafka_t* consumer = rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof(err));
  if (consumer == nullptr) {
    ADD_FAILURE() << err;
    return records;
  }
  rd_kafka_poll_set_consumer(consumer);

  // The watermarks tell how many records each partition holds, so the poll loop knows when it has
  // them all.
  std::vector<int64_t> high(partitions_, 0);
  size_t expected = 0;
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(partitions_);
  for (int p = 0; p < partitions_; p++) {
    int64_t low = 0;
    rd_kafka_query_watermark_offsets(consumer, topic_.c_str(), p, &low, &high[p], 5000);
    expected += static_cast<size_t>(high[p] - low);
    // Each partition is read from its beginning and assigned directly, without a group rebalance
    // and with no offsets committed.
    rd_kafka_topic_partition_list_add(list, topic_.c_str(), p)->offset = RD_KAFKA_OFFSET_BEGINNING;
  }
  rd_kafka_assign(consumer, list);
  rd_kafka_topic_partition_list_destroy(list);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls 100 ms at a time until every counted record has arrived or 10 s have passed; messages
  // that carry an error, such as reaching a partition's end, are skipped.
  while (records.size() < expected && std::chrono::steady_clock::now() < deadline) {
    rd_kafka_message_t* m = rd_kafka_consumer_poll(consumer, 100);
    if (m == nullptr) continue;
    if (m->err == RD_KAFKA_RESP_ERR_NO_ERROR) {
      records.push_back({m->partition, m->offset,
                         std::string(static_cast<const char*>(m->key), m->key_len),
                         std::string(static_cast<const char*>(m->payload), m->len)});
    }
    rd_kafka_message_destroy(m);
  }
  EXPECT_EQ(records.size(), expected) << "records the topic holds but the reader did not get";
  rd_kafka_consumer_close(consumer);
  rd_kafka_destroy(consumer);
  // The consumer returns partitions interleaved; sorting by partition and offset restores each
  // partition's own order.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return a.partition != b.partition ? a.partition < b.partition : a.offset < b.offset;
  });
  return records;
}

}  // namespace orvanta::testing
