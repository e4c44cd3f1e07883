// Format detection and frame cutting for syslog traffic.
//
// Detection looks at the first bytes of a frame or datagram:
//   no space, or a space first            -> RFC 3164
//   [+-]digits (int64) before first space -> octet counting (RFC 6587)
//   first byte not "<"                     -> RFC 3164
//   "<...>D" with ">" two bytes before the first space and D a digit -> RFC 5424
//   anything else                          -> RFC 3164
// RFC 3164 and RFC 5424 frames are line-framed; octet-counted frames are
// "COUNT SP" followed by exactly COUNT bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvanta::syslog {

// Largest frame text, and the size of each datagram buffer.
inline constexpr size_t kMaxFrame = 65536;

enum class Format { kRfc3164, kRfc5424, kOctetCounted };

Format DetectFormat(std::string_view head);

// The text of one datagram, cut as the collector reads datagrams: trailing
// bytes below 0x20 removed; line-framed formats keep the first line (a CR
// before its LF dropped); an octet-counted datagram gives its counted bytes,
// or "" when it holds fewer. Returns false when the datagram must be dropped
// (empty after trimming, or a count that is negative or out of range).
bool ExtractDatagramText(std::string_view datagram, std::string_view* text);

// Cuts the next frame from the bytes received so far on one TCP connection.
struct FrameResult {
  enum Kind {
    kFrame,     // `text` is the frame; drop `consumed` bytes
    kNeedMore,  // no whole frame yet; read more
    kClose,     // the frame does not fit, or its count is invalid
  } kind = kNeedMore;
  std::string_view text;
  size_t consumed = 0;
};

// `eof` says that the peer has closed and no more bytes will come: an
// unterminated line is then a last frame, an incomplete counted frame is
// dropped (kNeedMore with nothing consumed).
FrameResult NextFrame(std::string_view data, bool eof);

}  // namespace orvanta::syslog
