#include "kafka/forwarder.h"

#include <librdkafka/rdkafka.h>

#include <atomic>
#include <thread>

#include "common/logger.h"
#include "common/losses.h"
#include "web/json_writer.h"

namespace orvanta::kafka {

namespace {

// librdkafka repeats an error for as long as it lasts (every reconnect
// attempt); one line a minute says enough.
constexpr auto kErrorLogInterval = std::chrono::minutes(1);
constexpr int kPollMs = 100;
constexpr int kPurgeReportMs = 1000;

}  // namespace

struct Forwarder::Impl {
  rd_kafka_t* rk = nullptr;
  rd_kafka_topic_t* topic = nullptr;
  std::chrono::milliseconds flushTimeout{0};

  std::atomic<uint64_t> forwarded{0};
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> dropped{0};

  std::atomic<bool> stopping{false};
  std::thread poller;

  // Touched only inside librdkafka callbacks, which all run on the thread
  // that polls (log lines too, through "log.queue"): the poll thread, and
  // after it has been joined, Stop.
  std::chrono::steady_clock::time_point errorLoggedAt{};
  bool errorLogged = false;

  ~Impl() {
    if (topic != nullptr) rd_kafka_topic_destroy(topic);
    if (rk != nullptr) rd_kafka_destroy(rk);
  }

  void logError(std::string_view what) {
    auto now = std::chrono::steady_clock::now();
    if (errorLogged && now - errorLoggedAt < kErrorLogInterval) return;
    errorLogged = true;
    errorLoggedAt = now;
    Logf("Kafka: {}", what);
  }

  void poll() {
    while (!stopping.load(std::memory_order_relaxed)) rd_kafka_poll(rk, kPollMs);
  }

  static void onDelivery(rd_kafka_t*, const rd_kafka_message_t* message, void* opaque) {
    auto* impl = static_cast<Impl*>(opaque);
    if (message->err == RD_KAFKA_RESP_ERR_NO_ERROR) {
      impl->delivered.fetch_add(1, std::memory_order_relaxed);
    } else {
      impl->dropped.fetch_add(1, std::memory_order_relaxed);
      CountLoss(Loss::kKafkaDrops);
      impl->logError(std::string("entry dropped: ") + rd_kafka_err2str(message->err));
    }
  }

  static void onError(rd_kafka_t* rk, int err, const char* reason, void* opaque) {
    auto* impl = static_cast<Impl*>(opaque);
    if (err == RD_KAFKA_RESP_ERR__FATAL) {
      // The idempotent producer cannot go on (the cluster refused its
      // sequence); every later record fails and is counted as dropped.
      char text[512];
      rd_kafka_fatal_error(rk, text, sizeof(text));
      Logf("Kafka: producer stopped by a fatal error: {}", text);
      return;
    }
    impl->logError(reason);
  }

  static void onLog(const rd_kafka_t* rk, int level, const char*, const char* line) {
    // Errors also reach onError; warnings and below only matter while
    // debugging librdkafka itself.
    if (level > 3) return;
    static_cast<Impl*>(rd_kafka_opaque(rk))->logError(line);
  }
};

Forwarder::Forwarder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Forwarder::~Forwarder() { Stop(); }

StatusOr<std::unique_ptr<Forwarder>> Forwarder::Create(ForwarderOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->flushTimeout = options.flushTimeout;

  std::vector<std::pair<std::string, std::string>> properties = {
      {"bootstrap.servers", options.brokers},
      {"client.id", "orvanta"},
      {"enable.idempotence", "true"},
      {"acks", "all"},
      {"compression.codec", "lz4"},
      // Java clients hash keys with murmur2: with it, a host's entries land
      // in the same partition whichever kind of producer sent them.
      {"partitioner", "murmur2_random"},
      {"linger.ms", "20"},
      {"queue.buffering.max.messages", std::to_string(options.bufferRecords)},
      {"queue.buffering.max.kbytes", std::to_string(options.bufferKBytes)},
      {"message.timeout.ms", std::to_string(options.deliveryTimeout.count())},
      {"log.queue", "true"},
  };
  properties.insert(properties.end(), options.properties.begin(), options.properties.end());

  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char err[512];
  for (const auto& [name, value] : properties) {
    if (rd_kafka_conf_set(conf, name.c_str(), value.c_str(), err, sizeof(err)) !=
        RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      return Status::InvalidArgument(std::string("Kafka: ") + err);
    }
  }
  rd_kafka_conf_set_opaque(conf, impl.get());
  rd_kafka_conf_set_dr_msg_cb(conf, &Impl::onDelivery);
  rd_kafka_conf_set_error_cb(conf, &Impl::onError);
  rd_kafka_conf_set_log_cb(conf, &Impl::onLog);

  // On success rd_kafka_new owns `conf`; on failure it is still ours.
  impl->rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof(err));
  if (impl->rk == nullptr) {
    rd_kafka_conf_destroy(conf);
    return Status::InvalidArgument(std::string("Kafka: ") + err);
  }
  rd_kafka_set_log_queue(impl->rk, nullptr);  // log lines are served by poll
  impl->topic = rd_kafka_topic_new(impl->rk, options.topic.c_str(), nullptr);
  if (impl->topic == nullptr) {
    return Status::InvalidArgument(std::string("Kafka: topic \"") + options.topic +
                                   "\": " + rd_kafka_err2str(rd_kafka_last_error()));
  }
  Impl* raw = impl.get();
  impl->poller = std::thread([raw] { raw->poll(); });
  return std::unique_ptr<Forwarder>(new Forwarder(std::move(impl)));
}

bool Forwarder::Forward(const LogEntry& entry, std::string_view sender, std::string_view listener) {
  // One buffer per calling thread, reused: librdkafka copies the bytes.
  thread_local std::string record;
  record.clear();
  AppendKafkaRecord(entry, sender, listener, &record);
  rd_kafka_resp_err_t err = rd_kafka_producev(
      impl_->rk, RD_KAFKA_V_RKT(impl_->topic), RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
      RD_KAFKA_V_KEY(entry.Hostname.data(), entry.Hostname.size()),
      RD_KAFKA_V_VALUE(record.data(), record.size()), RD_KAFKA_V_END);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    // Buffer full, or the producer failed for good. The error is logged by
    // the poll thread's error handling, or shows in the counts.
    impl_->dropped.fetch_add(1, std::memory_order_relaxed);
    CountLoss(Loss::kKafkaDrops);
    return false;
  }
  impl_->forwarded.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void Forwarder::Stop() {
  if (impl_->stopping.exchange(true)) return;
  impl_->poller.join();
  // Flush serves the delivery reports on this thread; what it cannot
  // deliver in time is purged, and the purge's reports, served by the
  // second flush, count it as dropped.
  if (rd_kafka_flush(impl_->rk, static_cast<int>(impl_->flushTimeout.count())) !=
      RD_KAFKA_RESP_ERR_NO_ERROR) {
    rd_kafka_purge(impl_->rk, RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
    (void)rd_kafka_flush(impl_->rk, kPurgeReportMs);
  }
}

Forwarder::Counts Forwarder::counts() const {
  Counts c;
  c.forwarded = impl_->forwarded.load(std::memory_order_relaxed);
  c.delivered = impl_->delivered.load(std::memory_order_relaxed);
  c.dropped = impl_->dropped.load(std::memory_order_relaxed);
  c.buffered = static_cast<uint64_t>(rd_kafka_outq_len(impl_->rk));
  return c;
}

void Forwarder::WriteMetrics(PromWriter& w) const {
  Counts c = counts();
  w.Counter("orvanta_kafka_records_total",
            "Journal entries handed to Kafka, by outcome: forwarded into the buffer, delivered "
            "to all in-sync replicas, dropped (buffer full, timed out, refused, left at stop).");
  w.Sample(c.forwarded, {{"outcome", "forwarded"}});
  w.Sample(c.delivered, {{"outcome", "delivered"}});
  w.Sample(c.dropped, {{"outcome", "dropped"}});
  w.Gauge("orvanta_kafka_buffered_records", "Entries waiting in the Kafka buffer or in flight.");
  w.Sample(c.buffered);
}

void AppendKafkaRecord(const LogEntry& entry, std::string_view sender, std::string_view listener,
                       std::string* out) {
  web::JsonWriter w(out);
  w.BeginObject();
  web::AppendLogEntryMembersWithoutID(w, entry);
  w.Key("sender");
  w.String(sender);
  w.Key("listener");
  w.String(listener);
  w.EndObject();
}

}  // namespace orvanta::kafka
