#include "web/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/strings.h"
#include "metrics/metrics.h"

namespace orvanta::web {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(char32_t c, std::string* out) {
  char buf[6] = {
      '\\', 'u', kHex[(c >> 12) & 0xF], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
  out->append(buf, sizeof buf);
}

// The bytes that can be copied as they are: printable ASCII other than the
// quote, the backslash and the three markup characters.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c)
    t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

bool isPlain(unsigned char c) { return kPlain[c]; }

// U+2028 or U+2029 when `s[i]` starts one of them, else 0. Both end lines
// in older script engines, so they go out as escapes.
char32_t lineSeparatorAt(std::string_view s, size_t i) {
  if (s.substr(i, 2) != "\xE2\x80" || i + 2 >= s.size()) return 0;
  unsigned char last = static_cast<unsigned char>(s[i + 2]);
  return last == 0xA8 ? 0x2028 : last == 0xA9 ? 0x2029 : 0;
}

// The end of the run of plain bytes in `s` that starts at `i`. The log
// entries the live feed encodes are almost all plain, so they are scanned
// sixteen bytes at a time where the processor allows.
size_t plainRunEnd(std::string_view s, size_t i) {
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20);
  while (i + 16 <= s.size()) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Signed compare: bytes from 0x80 up are negative, so below the space.
    __m128i special = _mm_cmplt_epi8(v, space);
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < s.size() && isPlain(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Appends `s` as a JSON string literal, quotes included.
void appendJsonString(std::string_view s, std::string* out) {
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Copy runs of plain bytes in one go; most text is nothing else.
    size_t run = plainRunEnd(s, i);
    out->append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;

    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out->append("\\\"");
          break;
        case '\\':
          out->append("\\\\");
          break;
        case '\n':
          out->append("\\n");
          break;
        case '\r':
          out->append("\\r");
          break;
        case '\t':
          out->append("\\t");
          break;
        default:
          appendUnicodeEscape(c, out);
          break;  // controls and < > &
      }
      ++i;
      continue;
    }
    size_t len = Utf8CharLength(s, i);
    if (len == 0) {
      out->append("\\ufffd");
      ++i;
    } else if (char32_t sep = lineSeparatorAt(s, i)) {
      appendUnicodeEscape(sep, out);
      i += len;
    } else {
      out->append(s.data() + i, len);
      i += len;
    }
  }
  out->push_back('"');
}

}  // namespace

void JsonWriter::beforeValue() {
  if (needComma_) out_->push_back(',');
  needComma_ = true;
}

void JsonWriter::BeginObject() {
  beforeValue();
  out_->push_back('{');
  needComma_ = false;
}

void JsonWriter::EndObject() {
  out_->push_back('}');
  needComma_ = true;
}

void JsonWriter::BeginArray() {
  beforeValue();
  out_->push_back('[');
  needComma_ = false;
}

void JsonWriter::EndArray() {
  out_->push_back(']');
  needComma_ = true;
}

void JsonWriter::Key(std::string_view key) {
  // Keys are nearly always short plain names: those go out in one append,
  // comma, quotes and colon included.
  char buf[40];
  if (key.size() + 4 <= sizeof buf && plainRunEnd(key, 0) == key.size()) {
    char* p = buf;
    if (needComma_) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, key.data(), key.size());
    p += key.size();
    *p++ = '"';
    *p++ = ':';
    out_->append(buf, static_cast<size_t>(p - buf));
    needComma_ = false;
    return;
  }
  beforeValue();
  appendJsonString(key, out_);
  out_->push_back(':');
  needComma_ = false;
}

void JsonWriter::String(std::string_view s) {
  beforeValue();
  appendJsonString(s, out_);
}

void JsonWriter::Int(int64_t n) {
  beforeValue();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_->append(buf, end);
}

void JsonWriter::Double(double d) {
  beforeValue();
  if (!std::isfinite(d)) {
    out_->append("null");
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  auto format = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific
                                                    : std::chars_format::fixed;
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, format);
  out_->append(buf, end);
}

void JsonWriter::Bool(bool b) {
  beforeValue();
  out_->append(b ? "true" : "false");
}

void JsonWriter::Null() {
  beforeValue();
  out_->append("null");
}

void AppendLogEntryMembers(JsonWriter& w, const LogEntry& entry) {
  w.Key("id");
  w.String(entry.ID);
  AppendLogEntryMembersWithoutID(w, entry);
}

void AppendLogEntryMembersWithoutID(JsonWriter& w, const LogEntry& entry) {
  w.Key("timestamp");
  w.String(entry.Timestamp);
  w.Key("facility");
  w.Int(entry.Facility);
  w.Key("severity");
  w.Int(entry.Severity);
  w.Key("hostname");
  w.String(entry.Hostname);
  w.Key("tag");
  w.String(entry.Tag);
  w.Key("message");
  w.String(entry.Message);
}

void AppendJson(JsonWriter& w, const LogEntry& entry) {
  w.BeginObject();
  AppendLogEntryMembers(w, entry);
  w.EndObject();
}

namespace {

// Puts `s` at `to` and returns its end.
char* put(char* to, std::string_view s) {
  std::memcpy(to, s.data(), s.size());
  return to + s.size();
}

bool allPlain(std::string_view s) { return plainRunEnd(s, 0) == s.size(); }

}  // namespace

void AppendLogEntryObject(const LogEntry& entry, std::string* out) {
  if (!allPlain(entry.ID) || !allPlain(entry.Timestamp) || !allPlain(entry.Hostname) ||
      !allPlain(entry.Tag) || !allPlain(entry.Message)) {
    JsonWriter w(out);
    AppendJson(w, entry);
    return;
  }
  // Nothing to escape, as in nearly every entry: the object is sized once
  // and its pieces copied in, rather than appended one at a time.
  constexpr std::string_view kId = "{\"id\":\"", kTimestamp = "\",\"timestamp\":\"",
                             kFacility = "\",\"facility\":", kSeverity = ",\"severity\":",
                             kHostname = ",\"hostname\":\"", kTag = "\",\"tag\":\"",
                             kMessage = "\",\"message\":\"", kEnd = "\"}";
  char facility[24], severity[24];
  char* facilityEnd = std::to_chars(facility, facility + sizeof facility, entry.Facility).ptr;
  char* severityEnd = std::to_chars(severity, severity + sizeof severity, entry.Severity).ptr;
  const size_t start = out->size();
  out->resize(start + kId.size() + entry.ID.size() + kTimestamp.size() + entry.Timestamp.size() +
              kFacility.size() + static_cast<size_t>(facilityEnd - facility) + kSeverity.size() +
              static_cast<size_t>(severityEnd - severity) + kHostname.size() +
              entry.Hostname.size() + kTag.size() + entry.Tag.size() + kMessage.size() +
              entry.Message.size() + kEnd.size());
  char* p = out->data() + start;
  p = put(put(p, kId), entry.ID);
  p = put(put(p, kTimestamp), entry.Timestamp);
  p = put(put(p, kFacility), std::string_view(facility, facilityEnd));
  p = put(put(p, kSeverity), std::string_view(severity, severityEnd));
  p = put(put(p, kHostname), entry.Hostname);
  p = put(put(p, kTag), entry.Tag);
  p = put(put(p, kMessage), entry.Message);
  put(p, kEnd);
}

void AppendJson(JsonWriter& w, const storage::Rule& rule) {
  w.BeginObject();
  w.Key("pattern");
  w.String(rule.Pattern);
  w.Key("contact_id");
  w.Int(rule.ContactID);
  // The optional fields appear only when set, so a rule without them reads
  // as it always did.
  const storage::Rule defaults;
  if (rule.Host != defaults.Host) {
    w.Key("host");
    w.String(rule.Host);
  }
  if (rule.MinSeverity != defaults.MinSeverity) {
    w.Key("min_severity");
    w.Int(rule.MinSeverity);
  }
  if (rule.Enabled != defaults.Enabled) {
    w.Key("enabled");
    w.Bool(rule.Enabled);
  }
  if (rule.MuteUntil != defaults.MuteUntil) {
    w.Key("mute_until");
    w.String(rule.MuteUntil);
  }
  if (rule.Kind != defaults.Kind) {
    w.Key("kind");
    w.String(rule.Kind);
  }
  if (rule.SilentMinutes != defaults.SilentMinutes) {
    w.Key("silent_minutes");
    w.Int(rule.SilentMinutes);
  }
  w.EndObject();
}

void AppendJson(JsonWriter& w, const storage::Contact& contact) {
  w.BeginObject();
  w.Key("name");
  w.String(contact.Name);
  w.Key("chat_id");
  w.Int(contact.ChatID);
  w.Key("token");
  w.String(contact.Token);
  w.EndObject();
}

void AppendJson(JsonWriter& w, const storage::BotSettings& settings) {
  w.BeginObject();
  w.Key("token");
  w.String(settings.Token);
  w.EndObject();
}

void AppendJson(JsonWriter& w, const metrics::SystemMetrics& metrics) {
  w.BeginObject();
  w.Key("cpu");
  w.Double(metrics.CPU);
  w.Key("memory");
  w.Double(metrics.Memory);
  w.Key("disk");
  w.Double(metrics.Disk);
  w.Key("io_wait");
  w.Double(metrics.IOWait);
  w.Key("net_in");
  w.Double(metrics.NetIn);
  w.Key("net_out");
  w.Double(metrics.NetOut);
  w.Key("log_size");
  w.String(metrics.LogSize);
  w.EndObject();
}

void AppendJson(JsonWriter& w, const storage::AliasMap& aliases) {
  // std::string orders by unsigned bytes (char_traits<char>::compare), which
  // is the order the members must take.
  w.BeginObject();
  for (const auto& [key, value] : aliases) {
    w.Key(key);
    w.String(value);
  }
  w.EndObject();
}

}  // namespace orvanta::web
