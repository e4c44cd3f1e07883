/*
 * Builds the frames the server sends and the handshake's accept value, and parses browser frames
 * with FrameReader, a state machine. Consume gathers header bytes until headerSize says the header
 * is whole. parseHeader then checks it and sets opcode_, mask_ and remaining_, and the payload is
 * unmasked into control_ for control frames or skipped for data. When a control payload is
 * complete, finishControl turns it into a ping, close or error event; a pong gives none and
 * reading goes on. After a close or error the reader stays in kDone.
 */
#include "web/ws_frame.h"

#include <openssl/evp.h>

#include "common/strings.h"

namespace orvanta::web {
namespace {

constexpr size_t kMaxControlPayload = 125;

// Close, ping and pong have the 0x8 bit set; the data opcodes do not.
bool isControl(Opcode op) { return (static_cast<uint8_t>(op) & 0x8) != 0; }

bool knownOpcode(uint8_t op) { return op <= 0x2 || (op >= 0x8 && op <= 0xA); }

// Close codes a browser may send (RFC 6455, section 7.4).
bool validCloseCode(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

// The header's total size once its first two bytes are known.
size_t headerSize(uint8_t second) {
  // The mask bit adds 4 key bytes, and a 7-bit length of 126 or 127 adds 2 or 8 length bytes, so
  // 0x85 gives 6, 0xFE gives 8 and 0xFF gives 14.
  uint8_t len = second & 0x7F;
  size_t size = 2 + ((second & 0x80) != 0 ? 4 : 0);
  if (len == 126) size += 2;
  if (len == 127) size += 8;
  return size;
}

}  // namespace

// 0x80 sets FIN. The length takes the shortest form, as the reader demands: 125 is one byte, 300
// is 126, 0x01, 0x2C, and 70000 is 127 then eight big-endian bytes.
void AppendFrameHeader(Opcode opcode, uint64_t n, std::string* out) {
  out->push_back(static_cast<char>(0x80 | static_cast<uint8_t>(opcode)));
  if (n < 126) {
    out->push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out->push_back(static_cast<char>(126));
    out->push_back(static_cast<char>(n >> 8));
    out->push_back(static_cast<char>(n & 0xFF));
  } else {
    out->push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8)
      out->push_back(static_cast<char>((n >> shift) & 0xFF));
  }
}

std::string EncodeFrame(Opcode opcode, std::string_view payload) {
  std::string frame;
  // 10 bytes is the longest header, so appending the payload never reallocates.
  frame.reserve(payload.size() + 10);
  AppendFrameHeader(opcode, payload.size(), &frame);
  frame.append(payload);
  return frame;
}

std::string WebSocketAccept(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string text(key);
  text.append(kGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
  // Base64: four characters for every three bytes, and the terminating NUL.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  // SHA-1's 20 bytes become 28 base64 characters; the returned count leaves out the NUL.
  int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
}

std::string EncodeCloseReply(std::optional<uint16_t> code) {
  if (!code) return EncodeFrame(Opcode::kClose, "");
  // The code goes out big-endian, so 1000 is sent as 0x03 0xE8.
  char payload[2] = {static_cast<char>(*code >> 8), static_cast<char>(*code & 0xFF)};
  return EncodeFrame(Opcode::kClose, std::string_view(payload, 2));
}

size_t FrameReader::Consume(std::string_view in, Event* event) {
  *event = Event();
  size_t used = 0;
  while (used < in.size() && state_ != State::kDone) {
    if (state_ == State::kHeader) {
      // Gather the header: two bytes tell how long the rest of it is.
      size_t want = header_.size() < 2 ? 2 : headerSize(static_cast<uint8_t>(header_[1]));
      // Until two bytes are in, only two are wanted; then headerSize gives the full size. Bytes
      // still missing when `in` runs out stay in header_ for the next call.
      size_t take = std::min(want - header_.size(), in.size() - used);
      header_.append(in.substr(used, take));
      used += take;
      if (header_.size() < want) continue;
      // Two bytes just arrived and the header is longer, so go round for the rest.
      if (header_.size() == 2 && headerSize(static_cast<uint8_t>(header_[1])) > 2) continue;
      if (!parseHeader(event)) {
        state_ = State::kDone;
        return used;
      }
      header_.clear();
      state_ = State::kPayload;
      // An empty frame gets no payload pass, so an empty control frame is finished here.
      if (remaining_ == 0) {
        state_ = State::kHeader;
        if (isControl(opcode_)) {
          finishControl(event);
          if (event->kind != Event::kNone) return used;
        }
      }
      continue;
    }

    // The payload: kept (unmasked) for control frames, skipped for data.
    size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, in.size() - used));
    if (isControl(opcode_)) {
      for (size_t i = 0; i < take; ++i) {
        // offset_ keeps the mask position across calls when a payload is split.
        control_.push_back(static_cast<char>(in[used + i] ^ mask_[(offset_ + i) % 4]));
      }
    }
    offset_ += take;
    remaining_ -= take;
    used += take;
    if (remaining_ == 0) {
      state_ = State::kHeader;
      if (isControl(opcode_)) {
        finishControl(event);
        if (event->kind != Event::kNone) return used;
      }
    }
  }
  return used;
}

bool FrameReader::parseHeader(Event* event) {
  auto fail = [&](const char* why) {
    event->kind = Event::kError;
    event->error = why;
    return false;
  };
  auto byte = [&](size_t i) { return static_cast<uint8_t>(header_[i]); };
  bool fin = (byte(0) & 0x80) != 0;
  if ((byte(0) & 0x70) != 0) return fail("reserved bits set");
  uint8_t op = byte(0) & 0x0F;
  if (!knownOpcode(op)) return fail("unknown opcode");
  opcode_ = static_cast<Opcode>(op);
  if ((byte(1) & 0x80) == 0) return fail("unmasked frame from the client");

  uint64_t len = byte(1) & 0x7F;
  size_t pos = 2;
  if (len == 126) {
    len = (uint64_t{byte(2)} << 8) | byte(3);
    pos = 4;
    // Each length must use its shortest encoding.
    if (len < 126) return fail("length not in its shortest form");
  } else if (len == 127) {
    len = 0;
    for (size_t i = 2; i < 10; ++i) len = (len << 8) | byte(i);
    pos = 10;
    if ((len >> 63) != 0) return fail("length out of range");
    if (len <= 0xFFFF) return fail("length not in its shortest form");
  }
  for (size_t i = 0; i < 4; ++i) mask_[i] = byte(pos + i);

  // Control frames may come between fragments, so they leave inMessage_ alone.
  if (isControl(opcode_)) {
    if (!fin || len > kMaxControlPayload) return fail("fragmented or oversized control frame");
    control_.clear();
  } else if (opcode_ == Opcode::kContinuation) {
    if (!inMessage_) return fail("continuation frame outside a message");
    inMessage_ = !fin;
  } else {
    if (inMessage_) return fail("new message inside a fragmented one");
    inMessage_ = !fin;
  }
  remaining_ = len;
  offset_ = 0;
  return true;
}

void FrameReader::finishControl(Event* event) {
  switch (opcode_) {
    case Opcode::kPing:
      event->kind = Event::kPing;
      event->payload = std::move(control_);
      break;
    case Opcode::kClose: {
      state_ = State::kDone;
      if (control_.empty()) {
        event->kind = Event::kClose;
        break;
      }
      // With a single byte the low half reads as 0, but the size check below refuses that payload.
      uint16_t code =
          static_cast<uint16_t>((static_cast<uint8_t>(control_[0]) << 8) |
                                static_cast<uint8_t>(control_.size() > 1 ? control_[1] : 0));
      if (control_.size() < 2 || !validCloseCode(code) ||
          !IsValidUtf8(std::string_view(control_).substr(2))) {
        event->kind = Event::kError;
        event->error = "malformed close frame";
        break;
      }
      event->kind = Event::kClose;
      event->code = code;
      break;
    }
    default:
      break;  // a pong: nothing to do
  }
  control_.clear();
}

}  // namespace orvanta::web
