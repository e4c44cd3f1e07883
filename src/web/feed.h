// LiveFeed: the open live-feed connections ("clients") and the delivery of
// broadcast messages to them.
//
// Every connection has its own bounded send queue, drained by its own writer,
// so a broadcast only enqueues: a browser that stops reading can never hold up
// the caller (the syslog intake, the metrics loop). A connection whose queue
// overflows (16,384 messages or 4 MiB) or whose writer has made no progress for
// 10 seconds is closed and removed with the log line "Websocket error: %v", as
// is one whose write fails. Each connection receives the messages in the order
// the broadcasts were made; its replies to pings and to a close go out between
// messages, never inside one.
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

class LiveFeed {
 public:
  struct Limits {
    size_t maxMessages = 16384;
    size_t maxBytes = 4 << 20;
    std::chrono::steady_clock::duration stallTimeout = std::chrono::seconds(10);
  };

  LiveFeed() : LiveFeed(Limits{}) {}
  explicit LiveFeed(Limits limits) : limits_(limits) {}
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  // A cheap look without the lock; a broadcast with no clients can stop here
  // before it encodes anything.
  bool HasClients() const { return count_.load(std::memory_order_relaxed) > 0; }
  size_t ClientCount() const { return count_.load(std::memory_order_relaxed); }
  // Connections closed because they fell behind (queue overflow or a stalled
  // writer), since the feed was made.
  uint64_t DroppedClients() const { return dropped_.load(std::memory_order_relaxed); }

  // Queues `frame`, one complete text frame, on every connection.
  void Broadcast(std::shared_ptr<const std::string> frame);

  // Takes over an upgraded connection with the bytes already read past its
  // request: registers it and starts its reader.
  void Accept(boost::asio::ip::tcp::socket socket, std::string leftover);

  // For a stop: sends every connection a close frame with `code` and closes
  // it, waiting at most `timeout` for the frames to go out. Connections
  // accepted later are closed the same way at once.
  void CloseAll(uint16_t code, std::chrono::milliseconds timeout);

  // Used by the connections themselves.
  void Remove(const FeedConnection* connection);
  const Limits& limits() const { return limits_; }

 private:
  const Limits limits_;
  Mutex mu_;  // held for a whole broadcast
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
HandlerResult HandleUpgrade(LiveFeed& feed, const Request& request, Reply& reply);

// A live-feed message, {"data":<data>,"type":"<type>"} and a line feed,
// encoded once as a complete text frame for every connection.
std::shared_ptr<const std::string> FrameFromScratch(const std::string& json);

// Several live-feed messages, one text frame each, in one buffer: a
// broadcast of a whole batch costs one allocation and one enqueue per
// connection instead of one per message.
template <typename T>
std::shared_ptr<const std::string> FeedFrames(std::string_view type, std::span<const T> items) {
  thread_local std::string json;
  auto frames = std::make_shared<std::string>();
  for (const T& item : items) {
    json.clear();
    JsonWriter w(&json);
    w.BeginObject();
    w.Key("data");
    AppendJson(w, item);
    w.Key("type");
    w.String(type);
    w.EndObject();
    json.push_back('\n');
    AppendFrameHeader(Opcode::kText, json.size(), frames.get());
    frames->append(json);
  }
  return frames;
}

template <typename T>
std::shared_ptr<const std::string> FeedFrame(std::string_view type, const T& data) {
  // The intake calls this for every message while a browser is connected;
  // the text is built in a buffer kept by the thread, then copied once.
  thread_local std::string json;
  json.clear();
  JsonWriter w(&json);
  w.BeginObject();
  w.Key("data");
  AppendJson(w, data);
  w.Key("type");
  w.String(type);
  w.EndObject();
  json.push_back('\n');
  return FrameFromScratch(json);
}

}  // namespace orvanta::web
