// MockCluster: librdkafka's in-process mock Kafka cluster on loopback, with
// a reader that fetches everything a topic holds.
#pragma once

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvanta::testing {

class MockCluster {
 public:
  // `brokers` brokers (ids 1..brokers) and `topic` with `partitions`
  // partitions, each replicated on every broker.
  MockCluster(int brokers, const std::string& topic, int partitions);
  ~MockCluster();
  MockCluster(const MockCluster&) = delete;
  MockCluster& operator=(const MockCluster&) = delete;

  std::string bootstraps() const;
  rd_kafka_mock_cluster_t* get() { return cluster_; }

  // Broker `id`, or all of them for -1.
  void SetDown(int32_t id = -1);
  void SetUp(int32_t id = -1);

  struct Record {
    int32_t partition;
    int64_t offset;
    std::string key;
    std::string value;
  };
  // Every record the topic holds, by partition, then by offset.
  std::vector<Record> ReadAll();

 private:
  std::string topic_;
  int partitions_;
  rd_kafka_t* handle_ = nullptr;
  rd_kafka_mock_cluster_t* cluster_ = nullptr;
};

}  // namespace orvanta::testing
