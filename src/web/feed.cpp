#include "web/feed.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "common/logger.h"
#include "common/strings.h"
#include "web/http_server.h"

namespace orvanta::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kReadBuffer = 1024;
// One write hands the kernel at most this much, so that a write's duration
// still says something about the browser's progress.
constexpr size_t kMaxBatchBytes = 256 * 1024;
constexpr size_t kMaxBatchFrames = 4096;
// The least time between the starts of two writes on one connection while
// messages keep coming; a browser sees a message at most this much later.
constexpr auto kCoalesce = std::chrono::milliseconds(5);
// The same for a browser that takes entries in batches: each write is one
// message for it, so fewer and larger.
constexpr auto kBatchCoalesce = std::chrono::milliseconds(20);
constexpr size_t kEnoughToWrite = 64 * 1024;
constexpr int kSendBuffer = 256 * 1024;
// Replies to pings the writer has not sent yet; more are dropped.
constexpr size_t kMaxPendingControl = 8;
// How long the reply to a browser's close may take before the connection
// is closed without it.
constexpr auto kCloseReplyTimeout = std::chrono::seconds(1);

// The framing around log entries: one "log" message each, or a batching
// browser's "logs" message holding a run of them.
constexpr std::string_view kLogPrefix = "{\"data\":";
constexpr std::string_view kLogSuffix = ",\"type\":\"log\"}\n";
constexpr std::string_view kBatchPrefix = "{\"data\":[";
constexpr std::string_view kBatchSuffix = "],\"type\":\"logs\"}\n";
constexpr std::string_view kComma = ",";

// True when the comma-separated token list in any of `values` holds `token`,
// compared case-insensitively.
bool hasToken(const std::vector<std::string_view>& values, std::string_view token) {
  for (std::string_view value : values) {
    while (!value.empty()) {
      size_t comma = value.find(',');
      std::string_view item = value.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (EqualsIgnoreCase(item, token)) return true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

// {"data":{<members>},"type":"<type>"} and a line feed.
template <typename Members>
FeedMessagePtr noticeFrame(std::string_view type, Members members) {
  std::string json;
  JsonWriter w(&json);
  w.BeginObject();
  w.Key("data");
  w.BeginObject();
  members(w);
  w.EndObject();
  w.Key("type");
  w.String(type);
  w.EndObject();
  json.push_back('\n');
  return MessageFromJson(json);
}

// True when the query of `target` holds `name`=`value`.
bool hasQueryParam(std::string_view target, std::string_view name, std::string_view value) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name &&
        pair.substr(eq + 1) == value) {
      return true;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return false;
}

std::string randomID() {
  std::random_device device;
  std::mt19937_64 bits((uint64_t{device()} << 32) ^ device());
  return fmt::format("{:016x}", bits());
}

}  // namespace

// One live-feed connection: its reader, its send queue and its writer. Owns
// itself through shared_from_this; the reader and the writer run on the
// socket's strand, while broadcasts enqueue from their own threads under
// `queueMu_`.
class FeedConnection : public std::enable_shared_from_this<FeedConnection> {
 public:
  FeedConnection(tcp::socket socket, LiveFeed& feed, bool batching)
      : socket_(std::move(socket)),
        feed_(feed),
        batching_(batching),
        closeTimer_(socket_.get_executor()),
        flushTimer_(socket_.get_executor()) {}

  void Start(std::string leftover) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), leftover = std::move(leftover)] {
      if (self->handleBytes(leftover)) self->doRead();
    });
  }

  // Called once, under the feed's lock, as the connection registers: it
  // receives the log entries numbered above `lastLog` and, first, the hello
  // that says so.
  void Greet(uint64_t lastLog, const std::string& serverID) {
    auto hello = noticeFrame("hello", [&](JsonWriter& w) {
      w.Key("logs");
      w.Int(static_cast<int64_t>(lastLog));
      w.Key("server");
      w.String(serverID);
    });
    MutexLock lock(&queueMu_);
    lastUnseenLog_ = lastLog;
    pushLocked(hello);
    kickWriterLocked(Clock::now());
  }

  // Called by a broadcast, under the feed's lock. An error text means the
  // connection must be dropped.
  std::optional<std::string> Enqueue(const FeedMessagePtr& message, uint64_t firstLog,
                                     Clock::time_point now) {
    MutexLock lock(&queueMu_);
    if (dead_ || closing_) return std::nullopt;
    if (firstLog != 0 && firstLog <= lastUnseenLog_) return std::nullopt;  // in the hello
    const LiveFeed::Limits& limits = feed_.limits();
    if (writing_ && now - writeStarted_ > limits.stallTimeout) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limits.stallTimeout).count();
      return ms % 1000 == 0 ? fmt::format("write made no progress for {}s", ms / 1000)
                            : fmt::format("write made no progress for {}ms", ms);
    }
    if (skipping_ && !drainedLocked()) {
      skippedLogs_ += message->logCount();
      return std::nullopt;
    }
    endSkippingLocked();
    if (queuedCount_ + message->weight() > limits.maxMessages ||
        queuedBytes_ + message->text.size() > limits.maxBytes) {
      // Fallen behind: skip until the browser has caught up with half of it.
      skipping_ = true;
      skippedLogs_ += message->logCount();
      kickWriterLocked(now);
      return std::nullopt;
    }
    pushLocked(message);
    kickWriterLocked(now);
    return std::nullopt;
  }

  // Sends a close frame with `code`, then closes; safe from any thread.
  void CloseWith(uint16_t code) { enqueueControl(EncodeCloseReply(code), true); }

  // Whether the connection is closed (the close frame, if any, went out).
  bool Closed() {
    MutexLock lock(&queueMu_);
    return dead_;
  }

  // Closes the network connection; safe from any thread, any number of
  // times. `abort` drops what the kernel still holds for the browser, so a
  // browser that stopped reading cannot keep that memory.
  void Close(bool abort = false) {
    {
      MutexLock lock(&queueMu_);
      dead_ = true;
      queue_.clear();
      queuedBytes_ = 0;
      queuedCount_ = 0;
      control_.clear();
    }
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), abort] { self->closeSocket(abort); });
  }

 private:
  void doRead() {
    socket_.async_read_some(asio::buffer(readBuf_),
                            [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                              self->onRead(ec, n);
                            });
  }

  void onRead(boost::system::error_code ec, size_t n) {
    if (ec) return readFailed();
    if (handleBytes(std::string_view(readBuf_.data(), n))) doRead();
  }

  // Feeds received bytes to the frame reader; false when reading is over.
  bool handleBytes(std::string_view in) {
    while (!in.empty()) {
      FrameReader::Event event;
      in.remove_prefix(frames_.Consume(in, &event));
      switch (event.kind) {
        case FrameReader::Event::kNone:
          break;
        case FrameReader::Event::kPing:
          enqueueControl(EncodeFrame(Opcode::kPong, event.payload), false);
          break;
        case FrameReader::Event::kClose:
          // The browser is done: leave the set at once, answer, then close.
          feed_.Remove(this);
          enqueueControl(EncodeCloseReply(event.code), true);
          closeTimer_.expires_after(kCloseReplyTimeout);
          closeTimer_.async_wait([self = shared_from_this()](boost::system::error_code wec) {
            if (!wec) self->Close();
          });
          return false;
        case FrameReader::Event::kError:
          readFailed();
          return false;
      }
    }
    return true;
  }

  // The browser left, the network failed or the protocol broke: nothing to
  // report, nothing more to send.
  void readFailed() {
    feed_.Remove(this);
    Close();
  }

  void enqueueControl(std::string frame, bool closeAfter) {
    MutexLock lock(&queueMu_);
    if (dead_ || closing_) return;
    if (closeAfter) {
      closing_ = true;
      queue_.clear();  // nothing may follow a close frame
      queuedBytes_ = 0;
      queuedCount_ = 0;
    } else if (control_.size() >= kMaxPendingControl) {
      return;
    }
    control_.push_back(std::move(frame));
    kickWriterLocked(Clock::now());
  }

  void pushLocked(FeedMessagePtr message) REQUIRES(queueMu_) {
    queuedBytes_ += message->text.size();
    queuedCount_ += message->weight();
    queue_.push_back(std::move(message));
  }

  FeedMessagePtr popLocked() REQUIRES(queueMu_) {
    FeedMessagePtr message = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= message->text.size();
    queuedCount_ -= message->weight();
    return message;
  }

  // True once a browser that fell behind has read half of its queue.
  bool drainedLocked() const REQUIRES(queueMu_) {
    const LiveFeed::Limits& limits = feed_.limits();
    return queuedCount_ <= limits.maxMessages / 2 && queuedBytes_ <= limits.maxBytes / 2;
  }

  // Ends a skipping spell: the browser learns how many entries it missed,
  // after everything it did receive before them.
  void endSkippingLocked() REQUIRES(queueMu_) {
    if (!skipping_) return;
    skipping_ = false;
    if (skippedLogs_ == 0) return;
    const auto count = static_cast<int64_t>(skippedLogs_);
    skippedLogs_ = 0;
    pushLocked(noticeFrame("skipped", [count](JsonWriter& w) {
      w.Key("count");
      w.Int(count);
    }));
  }

  void kickWriterLocked(Clock::time_point now) REQUIRES(queueMu_) {
    if (writing_) return;
    writing_ = true;
    writeStarted_ = now;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->writeNext(); });
  }

  // On the strand. A busy feed would otherwise cost one write per message
  // and browser; instead a write that follows the previous one closely
  // waits until kCoalesce after it, gathering what arrives meanwhile. A
  // message after a quiet spell, a backlog worth a write of its own, and
  // every control reply go out at once.
  void writeNext() {
    bool urgent = false;
    {
      MutexLock lock(&queueMu_);
      urgent = !control_.empty() || queuedBytes_ >= kEnoughToWrite;
    }
    Clock::time_point due = lastWrite_ + (batching_ ? kBatchCoalesce : kCoalesce);
    if (!urgent && Clock::now() < due) {
      flushTimer_.expires_at(due);
      flushTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->writeNow();
      });
      return;
    }
    writeNow();
  }

  // Sends what is queued, control replies first, in one write. Log
  // entries go out from the broadcast's own text where a connection's
  // framing allows (a batching browser's "logs" message is the entries'
  // joined texts between a prefix and a suffix), and are copied into `out_`
  // with their framing otherwise.
  void writeNow() {
    out_.clear();
    pieces_.clear();
    inFlight_.clear();
    {
      MutexLock lock(&queueMu_);
      if (dead_) {
        writing_ = false;
        return;
      }
      // With no more broadcasts to notice it, the writer ends a skipping
      // spell itself once the queue has drained.
      if (skipping_ && drainedLocked()) endSkippingLocked();
      while (!control_.empty()) {
        appendOwn(control_.front());
        control_.pop_front();
      }
      sendingClose_ = closing_;
      size_t entries = 0, bytes = 0;
      // The open "logs" message of a batching browser: where its frame
      // header goes among the pieces, and its payload's length so far.
      size_t batchHeader = 0, batchBytes = 0;
      bool inBatch = false;
      auto endBatch = [&] {
        if (!inBatch) return;
        inBatch = false;
        pieces_.push_back(borrowed(kBatchSuffix));
        batchBytes += kBatchSuffix.size();
        std::string head;
        AppendFrameHeader(Opcode::kText, batchBytes, &head);
        head += kBatchPrefix;
        pieces_.insert(pieces_.begin() + static_cast<ptrdiff_t>(batchHeader), own(head));
      };
      while (!closing_ && !queue_.empty() && entries < kMaxBatchFrames && bytes < kMaxBatchBytes) {
        FeedMessagePtr m = popLocked();
        entries += m->weight();
        bytes += m->text.size();
        if (!m->isLog()) {
          endBatch();
          appendOwn(m->text);
        } else if (batching_) {
          if (!inBatch) {
            inBatch = true;
            batchHeader = pieces_.size();
            batchBytes = kBatchPrefix.size();
          } else {
            pieces_.push_back(borrowed(kComma));
            ++batchBytes;
          }
          pieces_.push_back(borrowed(m->text));
          batchBytes += m->text.size();
        } else {
          for (size_t i = 0; i < m->logCount(); ++i) appendLogFrame(m->entry(i));
        }
        inFlight_.push_back(std::move(m));
      }
      endBatch();
      if (pieces_.empty()) {
        writing_ = false;
        return;
      }
      writeStarted_ = Clock::now();
      lastWrite_ = writeStarted_;
    }
    buffers_.clear();
    for (const Piece& p : pieces_) {
      const char* base = p.data != nullptr ? p.data : out_.data();
      buffers_.emplace_back(base + p.offset, p.size);
    }
    asio::async_write(
        socket_, buffers_,
        [self = shared_from_this()](boost::system::error_code ec, size_t) { self->onWrite(ec); });
  }

  // A part of the write: bytes of `out_` (data == nullptr) from `offset`,
  // or bytes that live elsewhere until the write is done.
  struct Piece {
    const char* data;
    size_t offset, size;
  };
  static Piece borrowed(std::string_view s) { return Piece{s.data(), 0, s.size()}; }
  // Appends `s` to `out_` as a piece, merged with the previous one when
  // that one ends `out_`.
  Piece own(std::string_view s) {
    Piece p{nullptr, out_.size(), s.size()};
    out_ += s;
    return p;
  }
  void appendOwn(std::string_view s) {
    if (!pieces_.empty() && pieces_.back().data == nullptr &&
        pieces_.back().offset + pieces_.back().size == out_.size()) {
      out_ += s;
      pieces_.back().size += s.size();
      return;
    }
    pieces_.push_back(own(s));
  }
  // One entry as its own {"data":<entry>,"type":"log"} message.
  void appendLogFrame(std::string_view entry) {
    const size_t payload = kLogPrefix.size() + entry.size() + kLogSuffix.size();
    std::string& head = logFrame_;
    head.clear();
    AppendFrameHeader(Opcode::kText, payload, &head);
    head += kLogPrefix;
    head += entry;
    head += kLogSuffix;
    appendOwn(head);
  }

  void onWrite(boost::system::error_code ec) {
    if (ec) {
      bool report = false;
      {
        MutexLock lock(&queueMu_);
        report = !dead_ && !closing_;
        writing_ = false;
      }
      if (report) Logf("Websocket error: {}", ec.message());
      feed_.Remove(this);
      Close(/*abort=*/true);
      return;
    }
    if (sendingClose_) {
      Close();
      return;
    }
    writeNext();
  }

  void closeSocket(bool abort) {
    boost::system::error_code ignored;
    closeTimer_.cancel();
    flushTimer_.cancel();
    if (abort) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  LiveFeed& feed_;
  const bool batching_;
  asio::steady_timer closeTimer_;
  asio::steady_timer flushTimer_;  // the writer's
  FrameReader frames_;             // reader only
  std::array<char, kReadBuffer> readBuf_;

  Mutex queueMu_;
  std::deque<FeedMessagePtr> queue_ GUARDED_BY(queueMu_);  // data messages, in order
  size_t queuedBytes_ GUARDED_BY(queueMu_) = 0;
  std::deque<std::string> control_ GUARDED_BY(queueMu_);  // pongs and the close reply
  // A writeNext is scheduled or a write is running.
  bool writing_ GUARDED_BY(queueMu_) = false;
  bool closing_ GUARDED_BY(queueMu_) = false;      // the close reply is queued; no more data
  bool dead_ GUARDED_BY(queueMu_) = false;         // closed; nothing more is queued or sent
  bool skipping_ GUARDED_BY(queueMu_) = false;     // fell behind: skipping until drained
  uint64_t skippedLogs_ GUARDED_BY(queueMu_) = 0;  // log entries skipped in this spell
  // Entries up to this number were counted in the hello.
  uint64_t lastUnseenLog_ GUARDED_BY(queueMu_) = 0;
  Clock::time_point writeStarted_ GUARDED_BY(queueMu_);

  size_t queuedCount_ GUARDED_BY(queueMu_) = 0;  // log entries, and 1 for each other message

  // The writer's own, on the strand: the write in progress.
  std::string out_;                          // the bytes it frames itself
  std::vector<Piece> pieces_;                // what it sends, in order
  std::vector<asio::const_buffer> buffers_;  // the same, as buffers
  std::vector<FeedMessagePtr> inFlight_;     // the messages the pieces point into
  std::string logFrame_;                     // one entry's frame being built
  Clock::time_point lastWrite_;
  bool sendingClose_ = false;
};

LiveFeed::LiveFeed(Limits limits) : limits_(limits), serverID_(randomID()) {}

void LiveFeed::Broadcast(FeedMessagePtr message, uint64_t firstLog) {
  Clock::time_point now = Clock::now();
  MutexLock lock(&mu_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    std::optional<std::string> err = (*it)->Enqueue(message, firstLog, now);
    if (err) {
      Logf("Websocket error: {}", *err);
      dropped_.fetch_add(1, std::memory_order_relaxed);
      (*it)->Close(/*abort=*/true);
      it = clients_.erase(it);
      count_.store(clients_.size());
    } else {
      ++it;
    }
  }
}

void LiveFeed::CloseAll(uint16_t code, std::chrono::milliseconds timeout) {
  std::vector<std::shared_ptr<FeedConnection>> closing;
  {
    MutexLock lock(&mu_);
    closedWith_ = code;
    closing.swap(clients_);
    count_.store(0, std::memory_order_relaxed);
  }
  for (const auto& c : closing) c->CloseWith(code);
  auto deadline = Clock::now() + timeout;
  for (const auto& c : closing) {
    while (!c->Closed() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

void LiveFeed::Accept(tcp::socket socket, std::string leftover, bool batching) {
  // A fixed kernel buffer, rather than one that grows to megabytes, keeps
  // what a browser that stopped reading can hold small, so that it is found
  // out and dropped soon. It still holds a good tenth of a second of a busy
  // feed.
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
  auto connection = std::make_shared<FeedConnection>(std::move(socket), *this, batching);
  std::optional<uint16_t> closedWith;
  {
    MutexLock lock(&mu_);
    closedWith = closedWith_;
    if (!closedWith) {
      clients_.push_back(connection);
      // Registered before the count is read: an entry numbered after this
      // read finds the connection in HasClients (see there).
      count_.store(clients_.size());
      connection->Greet(logs_.load(), serverID_);
    }
  }
  connection->Start(std::move(leftover));
  if (closedWith) connection->CloseWith(*closedWith);
}

void LiveFeed::Remove(const FeedConnection* connection) {
  MutexLock lock(&mu_);
  auto it = std::find_if(clients_.begin(), clients_.end(),
                         [&](const auto& c) { return c.get() == connection; });
  if (it == clients_.end()) return;
  clients_.erase(it);
  count_.store(clients_.size());
}

FeedMessagePtr MessageFromJson(const std::string& json) {
  auto message = std::make_shared<FeedMessage>();
  message->text.reserve(json.size() + 10);
  AppendFrameHeader(Opcode::kText, json.size(), &message->text);
  message->text.append(json);
  return message;
}

FeedMessagePtr LogsMessage(std::span<const LogEntry> entries) {
  auto message = std::make_shared<FeedMessage>();
  // Room for the whole run up front: the member names and punctuation take
  // under 100 bytes an entry, and escapes are rare.
  size_t estimate = 0;
  for (const LogEntry& e : entries) {
    estimate += 100 + e.ID.size() + e.Timestamp.size() + e.Hostname.size() + e.Tag.size() +
                e.Message.size();
  }
  message->text.reserve(estimate);
  message->entryEnds.reserve(entries.size());
  for (const LogEntry& e : entries) {
    if (!message->entryEnds.empty()) message->text.push_back(',');
    AppendLogEntryObject(e, &message->text);
    message->entryEnds.push_back(static_cast<uint32_t>(message->text.size()));
  }
  return message;
}

HandlerResult HandleUpgrade(LiveFeed& feed, const Request& request, Reply& reply) {
  bool upgrade = request.method() == "GET" &&
                 hasToken(request.HeaderValues("Connection"), "upgrade") &&
                 hasToken(request.HeaderValues("Upgrade"), "websocket") &&
                 hasToken(request.HeaderValues("Sec-WebSocket-Version"), "13") &&
                 !request.Header("Sec-WebSocket-Key").empty();
  if (!upgrade) return HttpError{426, "Upgrade Required"};
  if (request.HasHeader("Origin") &&
      !SameOrigin(request.Header("Origin"), request.Header("Host"))) {
    return HttpError{403, "Forbidden"};
  }
  reply.status = 101;
  reply.headers = {{"Upgrade", "websocket"},
                   {"Connection", "Upgrade"},
                   {"Sec-WebSocket-Accept", WebSocketAccept(request.Header("Sec-WebSocket-Key"))}};
  const bool batching = hasQueryParam(request.target(), "batch", "1");
  reply.takeOver = [&feed, batching](tcp::socket socket, std::string leftover) {
    feed.Accept(std::move(socket), std::move(leftover), batching);
  };
  return std::nullopt;
}

}  // namespace orvanta::web
