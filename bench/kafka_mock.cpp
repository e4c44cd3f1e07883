// A librdkafka mock cluster on loopback for measuring the collector with
// Kafka forwarding on: prints its bootstrap servers on the first line of
// standard output, runs until standard input closes, then prints how many
// records the topic holds.
//   kafka_mock [TOPIC] [PARTITIONS]
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const std::string topic = argc > 1 ? argv[1] : "syslog";
  const int partitions = argc > 2 ? std::atoi(argv[2]) : 6;
  char err[256];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "log_level", "0", err, sizeof err);
  rd_kafka_t* handle = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  if (handle == nullptr) {
    std::fprintf(stderr, "kafka_mock: %s\n", err);
    return 1;
  }
  rd_kafka_mock_cluster_t* cluster = rd_kafka_mock_cluster_new(handle, 3);
  rd_kafka_mock_topic_create(cluster, topic.c_str(), partitions, 3);
  std::printf("%s\n", rd_kafka_mock_cluster_bootstraps(cluster));
  std::fflush(stdout);

  while (std::fgetc(stdin) != EOF) {
  }

  // A client of the cluster asks for each partition's offsets.
  rd_kafka_conf_t* clientConf = rd_kafka_conf_new();
  rd_kafka_conf_set(clientConf, "log_level", "0", err, sizeof err);
  rd_kafka_conf_set(clientConf, "bootstrap.servers", rd_kafka_mock_cluster_bootstraps(cluster), err,
                    sizeof err);
  rd_kafka_t* client = rd_kafka_new(RD_KAFKA_PRODUCER, clientConf, err, sizeof err);
  int64_t total = 0;
  for (int p = 0; p < partitions && client != nullptr; p++) {
    int64_t low = 0, high = 0;
    rd_kafka_query_watermark_offsets(client, topic.c_str(), p, &low, &high, 5000);
    total += high - low;
  }
  if (client != nullptr) rd_kafka_destroy(client);
  std::printf("records %lld\n", static_cast<long long>(total));
  rd_kafka_mock_cluster_destroy(cluster);
  rd_kafka_destroy(handle);
  return 0;
}
