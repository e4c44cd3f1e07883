#include "syslog/framing.h"

#include <cstring>

#include "common/strings.h"

namespace orvanta::syslog {
namespace {

// A count prefix: an optional sign and digits, nothing else (possibly still
// incomplete). Detection cannot decide on such a prefix until its space comes.
bool couldBeCountPrefix(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  for (char c : s) {
    if (!IsAsciiDigit(c)) return false;
  }
  return true;
}

// Parses "COUNT SP" at the front of `data`; `count` may be negative.
bool readCount(std::string_view data, int64_t* count, size_t* headerLen) {
  size_t space = data.find(' ');
  if (space == std::string_view::npos) return false;
  auto n = ParseInt64(data.substr(0, space));
  if (!n) return false;
  *count = *n;
  *headerLen = space + 1;
  return true;
}

std::string_view firstLine(std::string_view s) {
  size_t lf = s.find('\n');
  if (lf == std::string_view::npos) return s;
  s = s.substr(0, lf);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

}  // namespace

Format DetectFormat(std::string_view head) {
  size_t i = head.find(' ');
  if (i == std::string_view::npos || i == 0) return Format::kRfc3164;
  if (ParseInt64(head.substr(0, i))) return Format::kOctetCounted;
  if (head[0] != '<') return Format::kRfc3164;
  size_t gt = head.find('>');
  if (gt != std::string_view::npos && gt < i && gt + 2 == i && IsAsciiDigit(head[gt + 1])) {
    return Format::kRfc5424;
  }
  return Format::kRfc3164;
}

bool ExtractDatagramText(std::string_view datagram, std::string_view* text) {
  while (!datagram.empty() && static_cast<unsigned char>(datagram.back()) < 0x20) {
    datagram.remove_suffix(1);
  }
  if (datagram.empty()) return false;
  if (DetectFormat(datagram) != Format::kOctetCounted) {
    *text = firstLine(datagram);
    return true;
  }
  int64_t count = 0;
  size_t headerLen = 0;
  readCount(datagram, &count, &headerLen);
  if (count < 0) return false;
  std::string_view rest = datagram.substr(headerLen);
  *text = static_cast<uint64_t>(count) > rest.size() ? std::string_view()
                                                     : rest.substr(0, static_cast<size_t>(count));
  return true;
}

FrameResult NextFrame(std::string_view data, bool eof) {
  FrameResult r;
  if (data.empty()) return r;
  // Until its space arrives, a frame that starts like a count is undecided.
  if (!eof && data.find(' ') == std::string_view::npos && couldBeCountPrefix(data)) {
    if (data.size() > kMaxFrame + 1) r.kind = FrameResult::kClose;  // cannot fit a frame
    return r;
  }
  if (DetectFormat(data) == Format::kOctetCounted) {
    int64_t count = 0;
    size_t headerLen = 0;
    readCount(data, &count, &headerLen);
    if (count < 0 || static_cast<uint64_t>(count) > kMaxFrame) {
      r.kind = FrameResult::kClose;
      return r;
    }
    size_t n = static_cast<size_t>(count);
    if (data.size() - headerLen < n) return r;  // incomplete; dropped at eof
    r.kind = FrameResult::kFrame;
    r.text = data.substr(headerLen, n);
    r.consumed = headerLen + n;
    return r;
  }
  const void* lf = std::memchr(data.data(), '\n', data.size());
  if (lf == nullptr) {
    // Room for the largest text plus the CR that may precede its LF.
    if (data.size() > kMaxFrame + 1) {
      r.kind = FrameResult::kClose;
    } else if (eof) {
      if (data.size() > kMaxFrame) {
        r.kind = FrameResult::kClose;
      } else {
        r.kind = FrameResult::kFrame;
        r.text = data;
        r.consumed = data.size();
      }
    }
    return r;
  }
  size_t end = static_cast<size_t>(static_cast<const char*>(lf) - data.data());
  std::string_view text = data.substr(0, end);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.size() > kMaxFrame) {
    r.kind = FrameResult::kClose;
    return r;
  }
  r.kind = FrameResult::kFrame;
  r.text = text;
  r.consumed = end + 1;
  return r;
}

}  // namespace orvanta::syslog
