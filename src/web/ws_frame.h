// WebSocket framing for the live feed (RFC 6455, section 5): the reader of
// the frames a browser sends, the encoder of the frames the server sends,
// and the handshake's accept value.
//
//    0                   1                   2                   3
//   +-+-+-+-+-------+-+-------------+-------------------------------+
//   |F|R|R|R| opcode|M| payload len |    extended payload length    |
//   |I|S|S|S|  (4)  |A|     (7)     |  (16 bits for 126, 64 for 127) |
//   |N|V|V|V|       |S|             |                               |
//   +-+-+-+-+-------+-+-------------+ - - - - - - - - - - - - - - - +
//   |  masking key (4 bytes, present when MASK is set)  |  payload ...
//
// The feed negotiates no extension, so the reserved bits must be clear.
// Browsers must mask their frames; the server never masks its own. A server
// frame's bytes therefore depend on its payload only, and one encoded frame
// can be sent to every browser as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::web {

enum class Opcode : uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// One unfragmented, unmasked server frame.
std::string EncodeFrame(Opcode opcode, std::string_view payload);
// The header of such a frame with a payload of `size` bytes (2 to 10 bytes).
void AppendFrameHeader(Opcode opcode, uint64_t size, std::string* out);

// The Sec-WebSocket-Accept value that answers the handshake key `key`: the
// base64 of the SHA-1 of the key followed by the protocol's fixed GUID.
std::string WebSocketAccept(std::string_view key);

// The close frame that answers a browser's close: the same status code, an
// empty reason (no payload at all when the browser gave no code).
std::string EncodeCloseReply(std::optional<uint16_t> code);

// Reads a browser's frames from a byte stream. Data messages are skipped as
// they arrive, never kept; control frames are handed out whole. Not
// thread-safe; one per connection.
class FrameReader {
 public:
  struct Event {
    enum Kind { kNone, kPing, kClose, kError } kind = kNone;
    std::string payload;           // kPing: the payload to echo
    std::optional<uint16_t> code;  // kClose: the status code, when one was sent
    std::string error;             // kError: how the browser broke the protocol
  };

  // Consumes bytes from the front of `in` until it has one event or `in`
  // runs out, and returns how many it used. After a kClose or kError event
  // the stream is over and nothing more is read.
  size_t Consume(std::string_view in, Event* event);

 private:
  bool parseHeader(Event* event);
  void finishControl(Event* event);

  enum class State { kHeader, kPayload, kDone } state_ = State::kHeader;
  std::string header_;  // the header bytes read so far
  Opcode opcode_ = Opcode::kText;
  uint64_t remaining_ = 0;  // payload bytes of the current frame still to come
  uint8_t mask_[4] = {};
  uint64_t offset_ = 0;     // payload bytes of the current frame read so far
  std::string control_;     // the unmasked payload of a control frame
  bool inMessage_ = false;  // a fragmented data message is open
};

}  // namespace orvanta::web
