#include "web/feed.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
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
constexpr size_t kEnoughToWrite = 64 * 1024;
constexpr int kSendBuffer = 256 * 1024;
// Replies to pings the writer has not sent yet; more are dropped.
constexpr size_t kMaxPendingControl = 8;
// How long the reply to a browser's close may take before the connection
// is closed without it.
constexpr auto kCloseReplyTimeout = std::chrono::seconds(1);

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

}  // namespace

// One live-feed connection: its reader, its send queue and its writer. Owns
// itself through shared_from_this; the reader and the writer run on the
// socket's strand, while broadcasts enqueue from their own threads under
// `queueMu_`.
class FeedConnection : public std::enable_shared_from_this<FeedConnection> {
 public:
  FeedConnection(tcp::socket socket, LiveFeed& feed)
      : socket_(std::move(socket)),
        feed_(feed),
        closeTimer_(socket_.get_executor()),
        flushTimer_(socket_.get_executor()) {}

  void Start(std::string leftover) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), leftover = std::move(leftover)] {
      if (self->handleBytes(leftover)) self->doRead();
    });
  }

  // Called by a broadcast, under the feed's lock. An error text means the
  // connection must be dropped.
  std::optional<std::string> Enqueue(const std::shared_ptr<const std::string>& frame,
                                     Clock::time_point now) {
    MutexLock lock(&queueMu_);
    if (dead_ || closing_) return std::nullopt;
    const LiveFeed::Limits& limits = feed_.limits();
    if (writing_ && now - writeStarted_ > limits.stallTimeout) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limits.stallTimeout).count();
      return ms % 1000 == 0 ? fmt::format("write made no progress for {}s", ms / 1000)
                            : fmt::format("write made no progress for {}ms", ms);
    }
    if (queue_.size() >= limits.maxMessages || queuedBytes_ + frame->size() > limits.maxBytes) {
      return fmt::format("send queue full ({} messages, {} bytes)", queue_.size(), queuedBytes_);
    }
    queue_.push_back(frame);
    queuedBytes_ += frame->size();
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
    } else if (control_.size() >= kMaxPendingControl) {
      return;
    }
    control_.push_back(std::move(frame));
    kickWriterLocked(Clock::now());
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
    Clock::time_point due = lastWrite_ + kCoalesce;
    if (!urgent && Clock::now() < due) {
      flushTimer_.expires_at(due);
      flushTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->writeNow();
      });
      return;
    }
    writeNow();
  }

  // Sends what is queued, control replies first, in one write.
  void writeNow() {
    out_.clear();
    size_t frames = 0;
    {
      MutexLock lock(&queueMu_);
      if (dead_) {
        writing_ = false;
        return;
      }
      while (!control_.empty()) {
        out_ += control_.front();
        control_.pop_front();
      }
      sendingClose_ = closing_;
      while (!closing_ && !queue_.empty() && frames < kMaxBatchFrames &&
             out_.size() < kMaxBatchBytes) {
        out_ += *queue_.front();
        queuedBytes_ -= queue_.front()->size();
        queue_.pop_front();
        ++frames;
      }
      if (out_.empty()) {
        writing_ = false;
        return;
      }
      writeStarted_ = Clock::now();
      lastWrite_ = writeStarted_;
    }
    asio::async_write(
        socket_, asio::buffer(out_),
        [self = shared_from_this()](boost::system::error_code ec, size_t) { self->onWrite(ec); });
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
  asio::steady_timer closeTimer_;
  asio::steady_timer flushTimer_;  // the writer's
  FrameReader frames_;             // reader only
  std::array<char, kReadBuffer> readBuf_;

  Mutex queueMu_;
  std::deque<std::shared_ptr<const std::string>> queue_ GUARDED_BY(queueMu_);  // data, in order
  size_t queuedBytes_ GUARDED_BY(queueMu_) = 0;
  std::deque<std::string> control_ GUARDED_BY(queueMu_);  // pongs and the close reply
  // A writeNext is scheduled or a write is running.
  bool writing_ GUARDED_BY(queueMu_) = false;
  bool closing_ GUARDED_BY(queueMu_) = false;  // the close reply is queued; no more data
  bool dead_ GUARDED_BY(queueMu_) = false;     // closed; nothing more is queued or sent
  Clock::time_point writeStarted_ GUARDED_BY(queueMu_);

  // The writer's own, on the strand.
  std::string out_;  // the frames of the write in progress
  Clock::time_point lastWrite_;
  bool sendingClose_ = false;
};

void LiveFeed::Broadcast(std::shared_ptr<const std::string> frame) {
  Clock::time_point now = Clock::now();
  MutexLock lock(&mu_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (std::optional<std::string> err = (*it)->Enqueue(frame, now)) {
      Logf("Websocket error: {}", *err);
      dropped_.fetch_add(1, std::memory_order_relaxed);
      (*it)->Close(/*abort=*/true);
      it = clients_.erase(it);
      count_.store(clients_.size(), std::memory_order_relaxed);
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

void LiveFeed::Accept(tcp::socket socket, std::string leftover) {
  // A fixed kernel buffer, rather than one that grows to megabytes, keeps
  // what a browser that stopped reading can hold small, so that it is found
  // out and dropped soon. It still holds a good tenth of a second of a busy
  // feed.
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
  auto connection = std::make_shared<FeedConnection>(std::move(socket), *this);
  std::optional<uint16_t> closedWith;
  {
    MutexLock lock(&mu_);
    closedWith = closedWith_;
    if (!closedWith) {
      clients_.push_back(connection);
      count_.store(clients_.size(), std::memory_order_relaxed);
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
  count_.store(clients_.size(), std::memory_order_relaxed);
}

std::shared_ptr<const std::string> FrameFromScratch(const std::string& json) {
  auto frame = std::make_shared<std::string>();
  frame->reserve(json.size() + 10);
  AppendFrameHeader(Opcode::kText, json.size(), frame.get());
  frame->append(json);
  return frame;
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
  reply.takeOver = [&feed](tcp::socket socket, std::string leftover) {
    feed.Accept(std::move(socket), std::move(leftover));
  };
  return std::nullopt;
}

}  // namespace orvanta::web
