// Forwarder: produces every journal entry to a Kafka topic, for sites where
// several collectors feed one shared pipeline.
//
// Each entry becomes one JSON object (see AppendKafkaRecord) keyed by its
// host name, so that all entries of one host land in one partition and keep
// their order there. The producer is idempotent and waits for all in-sync
// replicas (acks=all), so a retried batch is never stored twice; batches are
// compressed with lz4.
//
// Forward never waits: it hands the record to librdkafka's buffer, which is
// bounded by a number of records and of bytes. While the brokers cannot be
// reached, records wait there; a record that finds the buffer full, or that
// is still undelivered when its delivery time-out passes, is dropped and
// counted (Counts::dropped, and Loss::kKafkaDrops). A Kafka outage costs only the Kafka copy: the
// journal, the live feed and alerts never wait for it.
//
// Threading: Forward and counts() are thread-safe. The Forwarder owns one
// poll thread that serves librdkafka's delivery reports and errors; Stop (or
// the destructor) flushes for at most `flushTimeout`, counts what is still
// undelivered as dropped, and joins that thread. Forward must not run
// concurrently with Stop or after it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log_entry.h"
#include "common/prometheus.h"
#include "common/status.h"

namespace orvanta::kafka {

inline constexpr const char* kDefaultTopic = "syslog";

struct ForwarderOptions {
  std::string brokers;  // "host:port,host:port", librdkafka's bootstrap.servers
  std::string topic = kDefaultTopic;
  // The buffer's bounds: records waiting for delivery, and their bytes.
  int bufferRecords = 100000;
  int bufferKBytes = 64 * 1024;
  // How long a record may wait for delivery, retries included.
  std::chrono::milliseconds deliveryTimeout = std::chrono::minutes(5);
  // How long Stop waits for the buffer to drain: short, since the whole
  // stop of the collector must end within 10 seconds.
  std::chrono::milliseconds flushTimeout = std::chrono::seconds(2);
  // Further librdkafka properties, set last (tests: back-off and time-outs).
  std::vector<std::pair<std::string, std::string>> properties;
};

class Forwarder {
 public:
  struct Counts {
    uint64_t forwarded = 0;  // accepted into the buffer
    uint64_t delivered = 0;  // acknowledged by all in-sync replicas
    uint64_t dropped = 0;    // buffer full, timed out, refused, or left at Stop
    uint64_t buffered = 0;   // waiting in the buffer or in flight now
  };

  // A producer for `options`; starts the poll thread. Fails when librdkafka
  // refuses a property; brokers are not contacted yet, so an unreachable
  // cluster is not an error here.
  static StatusOr<std::unique_ptr<Forwarder>> Create(ForwarderOptions options);

  ~Forwarder();  // Stop()
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Hands one record to the buffer without waiting. `sender` is the
  // address the message came from, `listener` the listener that took it.
  // False when the record was dropped (counted).
  bool Forward(const LogEntry& entry, std::string_view sender, std::string_view listener);

  // Flushes for at most flushTimeout, drops what is left, joins the poll
  // thread and closes the producer. Idempotent.
  void Stop();

  Counts counts() const;

  // The counts as Prometheus families "orvanta_kafka_records_total"
  // (forwarded, delivered, dropped) and "orvanta_kafka_buffered_records".
  void WriteMetrics(PromWriter& w) const;

 private:
  struct Impl;
  explicit Forwarder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Appends the JSON object produced for one entry: the journal's fields
// "timestamp", "facility", "severity", "hostname", "tag", "message", then
// "sender" and "listener". The entry's ID is not known before the journal
// writes it, so it is not part of the record.
void AppendKafkaRecord(const LogEntry& entry, std::string_view sender, std::string_view listener,
                       std::string* out);

}  // namespace orvanta::kafka
