// LiveFeed: the open live-feed connections ("clients") and the delivery of
// broadcast messages to them.
//
// Every connection has its own bounded send queue, drained by its own writer,
// so a broadcast only enqueues: a browser that stops reading can never hold up
// the caller (the syslog intake, the metrics loop). A browser that falls
// behind until its queue is full (16,384 messages or 4 MiB) stays connected
// but misses messages: they are skipped until the queue has drained to half,
// and the browser is then told how many log entries it missed, with
// {"data":{"count":N},"type":"skipped"}, in the place where they would have
// been. A connection whose writer has made no progress for 10 seconds, or
// whose write fails, is closed and removed with the log line "Websocket
// error: %v". Each connection receives the messages in the order the
// broadcasts were made; its replies to pings and to a close go out between
// messages, never inside one.
//
// Log entries are numbered from 1 as they are broadcast, whether or not
// anyone is connected. A connection's first message is
// {"data":{"logs":N,"server":"<id>"},"type":"hello"}: it then receives
// entries N+1 on, and "server" names this process, so that a page that
// reconnects can tell how many entries it missed while it was away.
//
// Each connection also has a reader, which registers it, discards whatever
// the browser sends, answers pings with pongs carrying the same payload and a
// close with a close carrying the same code, and removes and closes the
// connection without a word when a read fails or the browser breaks the
// protocol.
//
// Thread-safe. `mu_` guards the client set and is held for a whole broadcast,
// so that every connection sees one order; each connection's queue has its
// own lock, which a broadcast takes inside `mu_` and the connection's writer
// takes alone, never the other way round.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "common/mutex.h"
#include "web/http.h"
#include "web/json_writer.h"
#include "web/ws_frame.h"

namespace orvanta::web {

class FeedConnection;

// One live-feed message, encoded once for every connection: either a notice,
// one complete text frame, or a run of consecutive log entries, kept as their
// JSON texts joined by commas. Each connection frames the entries its own way
// (one "log" message each, or one "logs" message for a batching browser), so
// a broadcast costs one encoding and one allocation for a whole batch.
struct FeedMessage {
  std::string text;
  std::vector<uint32_t> entryEnds;  // where each log entry's JSON ends in `text`

  bool isLog() const { return !entryEnds.empty(); }
  // The number of log entries it holds, and what it counts against a
  // connection's queue bound: at least 1.
  size_t logCount() const { return entryEnds.size(); }
  size_t weight() const { return isLog() ? entryEnds.size() : 1; }
  std::string_view entry(size_t i) const {
    const size_t begin = i == 0 ? 0 : entryEnds[i - 1] + 1;  // past the comma
    return std::string_view(text).substr(begin, entryEnds[i] - begin);
  }
};
using FeedMessagePtr = std::shared_ptr<const FeedMessage>;

class LiveFeed {
 public:
  struct Limits {
    size_t maxMessages = 16384;
    size_t maxBytes = 4 << 20;
    std::chrono::steady_clock::duration stallTimeout = std::chrono::seconds(10);
  };

  LiveFeed() : LiveFeed(Limits{}) {}
  explicit LiveFeed(Limits limits);
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  // Numbers one log entry: 1 for the first. Called for every entry before
  // HasClients, so that the numbers count the entries no one saw too.
  uint64_t NumberLog() { return NumberLogs(1); }
  // Numbers `n` log entries at once; returns the first one's number.
  uint64_t NumberLogs(uint64_t n) { return logs_.fetch_add(n) + 1; }

  // A cheap look without the lock; a broadcast with no clients can stop here
  // before it encodes anything. (Sequentially consistent with NumberLog and
  // with a registration, so an entry is either counted in a new connection's
  // hello or delivered to it, never both, never neither.)
  bool HasClients() const { return count_.load() > 0; }
  size_t ClientCount() const { return count_.load(); }
  // Connections closed because they fell behind (a stalled writer), since
  // the feed was made.
  uint64_t DroppedClients() const { return dropped_.load(std::memory_order_relaxed); }

  // Queues `message` on every connection. For log entries, `firstLog` is
  // the first one's number from NumberLogs, taken for the whole message at
  // once (so a new connection's hello counts all of them or none), or 0 when
  // they are not numbered.
  void Broadcast(FeedMessagePtr message, uint64_t firstLog = 0);

  // Takes over an upgraded connection with the bytes already read past its
  // request: registers it and starts its reader. `batching`: the browser
  // takes log entries in batches (below).
  void Accept(boost::asio::ip::tcp::socket socket, std::string leftover, bool batching = false);

  // For a stop: sends every connection a close frame with `code` and closes
  // it, waiting at most `timeout` for the frames to go out. Connections
  // accepted later are closed the same way at once.
  void CloseAll(uint16_t code, std::chrono::milliseconds timeout);

  // Used by the connections themselves.
  void Remove(const FeedConnection* connection);
  const Limits& limits() const { return limits_; }

  // This process's name in every hello: random, fixed for the process's life.
  const std::string& serverID() const { return serverID_; }

 private:
  const Limits limits_;
  const std::string serverID_;
  std::atomic<uint64_t> logs_{0};  // log entries numbered so far
  Mutex mu_;                       // held for a whole broadcast
  std::vector<std::shared_ptr<FeedConnection>> clients_ GUARDED_BY(mu_);
  std::optional<uint16_t> closedWith_ GUARDED_BY(mu_);  // CloseAll's code
  std::atomic<size_t> count_{0};                        // clients_.size(), for HasClients
  std::atomic<uint64_t> dropped_{0};
};

// GET "/ws": a valid upgrade (GET; Connection holding "upgrade", Upgrade
// holding "websocket", Sec-WebSocket-Version holding "13"; a non-empty
// Sec-WebSocket-Key) is answered 101 and handed to `feed`; anything else gets
// 426 "Upgrade Required". An upgrade whose Origin names another host and port
// than its Host gets 403 "Forbidden": otherwise any page the operator visits
// could read the whole feed.
//
// "/ws?batch=1" asks for log entries in batches: entries that are due at
// once (at most one write every 20 ms while they keep coming) arrive as one
// {"data":[<entry>,...],"type":"logs"} message, in order among the other
// messages. A busy feed then costs the browser tens of messages a second
// rather than thousands. Without it, every entry is its own "log" message.
HandlerResult HandleUpgrade(LiveFeed& feed, const Request& request, Reply& reply);

// The Sec-WebSocket-Accept value for `key`.
std::string WebSocketAccept(std::string_view key);

// The notice for `json`, {"data":...,"type":...} and a line feed.
FeedMessagePtr MessageFromJson(const std::string& json);

// {"data":<data>,"type":"<type>"} and a line feed.
template <typename T>
FeedMessagePtr FeedFrame(std::string_view type, const T& data) {
  std::string json;
  JsonWriter w(&json);
  w.BeginObject();
  w.Key("data");
  AppendJson(w, data);
  w.Key("type");
  w.String(type);
  w.EndObject();
  json.push_back('\n');
  return MessageFromJson(json);
}

// The log entries `entries`, in order, as one message.
FeedMessagePtr LogsMessage(std::span<const LogEntry> entries);
inline FeedMessagePtr LogMessage(const LogEntry& entry) { return LogsMessage({&entry, 1}); }

}  // namespace orvanta::web
