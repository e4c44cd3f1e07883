#include "syslog/reading.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "common/calendar.h"
#include "common/strings.h"
#include "syslog/framing.h"

namespace orvanta::syslog {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// A date and time of day as written in a message, with the offset east of
// UTC that it was written in.
struct Civil {
  int64_t year = 0;
  int month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  int32_t offsetSeconds = 0;

  SyslogTime toTime() const {
    int64_t local =
        DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    return SyslogTime{local - offsetSeconds, nanos, offsetSeconds};
  }
};

// ---- Cursor primitives. Each consumes from the front of `*in` on success
// and leaves it untouched on failure.

bool consumeChar(std::string_view* in, char c) {
  if (in->empty() || in->front() != c) return false;
  in->remove_prefix(1);
  return true;
}

// Where the RFC 5424 grammar says "after one space", the one character
// there is skipped whatever it is; past the end nothing remains either way.
void skipOne(std::string_view* in) {
  if (!in->empty()) in->remove_prefix(1);
}

// Exactly `n` ASCII digits whose value lies in [min, max].
bool consumeNumber(std::string_view* in, size_t n, int min, int max, int* out) {
  if (in->size() < n) return false;
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!IsAsciiDigit((*in)[i])) return false;
    value = value * 10 + ((*in)[i] - '0');
  }
  if (value < min || value > max) return false;
  in->remove_prefix(n);
  *out = value;
  return true;
}

// The word up to the next space or the end of the text.
std::string_view consumeWord(std::string_view* in) {
  std::string_view word = in->substr(0, in->find(' '));
  in->remove_prefix(word.size());
  return word;
}

// PRI = "<" 1*3DIGIT ">"   (no range check: up to 999)
bool consumePri(std::string_view* in, int64_t* priority) {
  std::string_view s = *in;
  if (!consumeChar(&s, '<')) return false;
  size_t digits = 0;
  while (digits < s.size() && digits <= 3 && IsAsciiDigit(s[digits])) ++digits;
  if (digits == 0 || digits > 3) return false;
  int value = 0;
  if (!consumeNumber(&s, digits, 0, 999, &value) || !consumeChar(&s, '>')) return false;
  *priority = value;
  *in = s;
  return true;
}

void setPriority(int64_t priority, SyslogParts* parts) {
  parts->priority = priority;
  parts->facility = priority / 8;
  parts->severity = priority % 8;
}

// ---- Date and time pieces shared by both readings.

// full-date = 4DIGIT "-" 2DIGIT(01-12) "-" 2DIGIT(01-31)
bool consumeFullDate(std::string_view* in, Civil* c) {
  std::string_view s = *in;
  int year = 0;
  if (!consumeNumber(&s, 4, 0, 9999, &year) || !consumeChar(&s, '-') ||
      !consumeNumber(&s, 2, 1, 12, &c->month) || !consumeChar(&s, '-') ||
      !consumeNumber(&s, 2, 1, 31, &c->day)) {
    return false;
  }
  c->year = year;
  *in = s;
  return true;
}

// partial-time without fraction = 2DIGIT(00-23) ":" 2DIGIT(00-59) ":" 2DIGIT(00-59)
bool consumeClock(std::string_view* in, Civil* c) {
  std::string_view s = *in;
  if (!consumeNumber(&s, 2, 0, 23, &c->hour) || !consumeChar(&s, ':') ||
      !consumeNumber(&s, 2, 0, 59, &c->minute) || !consumeChar(&s, ':') ||
      !consumeNumber(&s, 2, 0, 59, &c->second)) {
    return false;
  }
  *in = s;
  return true;
}

// time-numoffset = ("+" / "-") 2DIGIT(00-23) ":" 2DIGIT(00-59)
bool consumeNumericOffset(std::string_view* in, int32_t* offsetSeconds) {
  std::string_view s = *in;
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  const int32_t sign = s[0] == '-' ? -1 : 1;
  s.remove_prefix(1);
  int hours = 0, minutes = 0;
  if (!consumeNumber(&s, 2, 0, 23, &hours) || !consumeChar(&s, ':') ||
      !consumeNumber(&s, 2, 0, 59, &minutes)) {
    return false;
  }
  *offsetSeconds = sign * (hours * 3600 + minutes * 60);
  *in = s;
  return true;
}

// ---- RFC 3164.

int monthFromAbbreviation(std::string_view s) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (s == kMonths[i]) return i + 1;
  }
  return 0;
}

// The 15-character form, without year or zone:
//   Mmm SP (2DIGIT / SP DIGIT) SP hh ":" mm ":" ss
bool consumeBsdTimestamp(std::string_view* in, Civil* c) {
  if (in->size() < 15) return false;
  std::string_view s = *in;
  c->month = monthFromAbbreviation(s.substr(0, 3));
  if (c->month == 0) return false;
  s.remove_prefix(3);
  if (!consumeChar(&s, ' ')) return false;
  const bool ok = consumeChar(&s, ' ') ? consumeNumber(&s, 1, 1, 9, &c->day)
                                       : consumeNumber(&s, 2, 1, 31, &c->day);
  if (!ok || !consumeChar(&s, ' ') || !consumeClock(&s, c)) return false;
  *in = s;
  return true;
}

// The 25-character form: full-date "T" hh:mm:ss time-numoffset.
bool consumeStampedTimestamp(std::string_view* in, Civil* c) {
  std::string_view s = *in;
  if (!consumeFullDate(&s, c) || !consumeChar(&s, 'T') || !consumeClock(&s, c) ||
      !consumeNumericOffset(&s, &c->offsetSeconds)) {
    return false;
  }
  *in = s;
  return true;
}

// Local wall-clock facts for one reading, asked of the env only when needed.
SyslogTime timeOfReceipt(const ReadingEnv& env) {
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(env.now().time_since_epoch()).count();
  const int64_t seconds = FloorDiv(nanos + kNanosPerSecond / 2, kNanosPerSecond);
  return SyslogTime{seconds, 0, env.localOffset(seconds)};
}

int64_t currentLocalYear(const ReadingEnv& env) {
  const int64_t seconds =
      std::chrono::floor<std::chrono::seconds>(env.now()).time_since_epoch().count();
  return CivilFromDays(FloorDiv(seconds + env.localOffset(seconds), kSecondsPerDay)).year;
}

// TIMESTAMP = the 15-character form, read as UTC in the current local year,
// or the 25-character form with its own offset.
bool consumeRfc3164Timestamp(std::string_view* in, const ReadingEnv& env, SyslogTime* t) {
  if (Civil c; consumeBsdTimestamp(in, &c)) {
    c.year = currentLocalYear(env);
    *t = c.toTime();
    return true;
  }
  if (Civil c; consumeStampedTimestamp(in, &c)) {
    *t = c.toTime();
    return true;
  }
  return false;
}

// TAG = the characters up to the first ":" or SP, cut short at the first
// "["; the ":" or SP is consumed, and one SP after it. Without a ":" or SP
// before the end there is no tag and nothing is consumed.
std::string_view consumeTag(std::string_view* in) {
  const size_t end = in->find_first_of(": ");
  if (end == std::string_view::npos) return {};
  std::string_view tag = in->substr(0, end);
  tag = tag.substr(0, tag.find('['));
  in->remove_prefix(end + 1);
  consumeChar(in, ' ');
  return tag;
}

// ---- RFC 5424.

// TIME-SECFRAC = "." 1*6DIGIT, as nanoseconds. More digits are left in place
// for the offset to refuse.
bool consumeSecondFraction(std::string_view* in, int32_t* nanos) {
  std::string_view s = *in;
  if (!consumeChar(&s, '.')) return false;
  size_t digits = 0;
  int32_t value = 0;
  while (digits < 6 && digits < s.size() && IsAsciiDigit(s[digits])) {
    value = value * 10 + (s[digits] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  for (size_t i = digits; i < 9; ++i) value *= 10;
  s.remove_prefix(digits);
  *nanos = value;
  *in = s;
  return true;
}

// TIMESTAMP = "-" / full-date "T" partial-time ["." 1*6DIGIT]
//             ("Z" / time-numoffset / end of text)
// "-" gives the zero point in time.
bool consumeRfc5424Timestamp(std::string_view* in, SyslogTime* t) {
  std::string_view s = *in;
  if (consumeChar(&s, '-')) {
    *t = SyslogTime{};
    *in = s;
    return true;
  }
  Civil c;
  if (!consumeFullDate(&s, &c) || !consumeChar(&s, 'T') || !consumeClock(&s, &c)) return false;
  if (!s.empty() && s[0] == '.' && !consumeSecondFraction(&s, &c.nanos)) return false;
  if (!s.empty() && !consumeChar(&s, 'Z') && !consumeNumericOffset(&s, &c.offsetSeconds)) {
    return false;
  }
  *t = c.toTime();
  *in = s;
  return true;
}

// A header field of at most `maxLen` characters that must be followed by a
// space; on success the cursor stands on that space. On failure `*in` is
// left where the scan stopped: after `maxLen` characters for an over-long
// field, at the end for one that runs to the end of the text.
bool scanField(std::string_view* in, size_t maxLen, std::string_view* field) {
  const size_t space = in->substr(0, maxLen + 1).find(' ');
  if (space == std::string_view::npos) {
    in->remove_prefix(std::min(in->size(), maxLen));
    return false;
  }
  *field = in->substr(0, space);
  in->remove_prefix(space);
  return true;
}

constexpr size_t kMaxAppName = 48;
constexpr size_t kMaxProcId = 128;
constexpr size_t kMaxMsgId = 32;

// STRUCTURED-DATA = "-" / "[" ... the first "]" followed by SP or the end.
// At the end of the text it reads as "-" and consumes nothing.
bool consumeStructuredData(std::string_view* in, std::string_view* sd) {
  static constexpr std::string_view kNil = "-";
  if (in->empty()) {
    *sd = kNil;
    return true;
  }
  if (consumeChar(in, '-')) {
    *sd = kNil;
    return true;
  }
  if (in->front() != '[') return false;
  for (size_t close = in->find(']'); close != std::string_view::npos;
       close = in->find(']', close + 1)) {
    if (close + 1 == in->size() || (*in)[close + 1] == ' ') {
      *sd = in->substr(0, close + 1);
      in->remove_prefix(close + 1);
      return true;
    }
  }
  return false;
}

// ---- The default environment.

// localtime_r takes a process-wide lock, and messages come in bursts within
// one second: each thread keeps the answer for the last second it asked.
int32_t systemLocalOffset(int64_t unixSeconds) {
  thread_local int64_t cachedSecond = LLONG_MIN;
  thread_local int32_t cachedOffset = 0;
  if (unixSeconds != cachedSecond) {
    const time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    cachedOffset = localtime_r(&t, &local) != nullptr ? static_cast<int32_t>(local.tm_gmtoff) : 0;
    cachedSecond = unixSeconds;
  }
  return cachedOffset;
}

std::string systemHostname() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

const ReadingEnv& ReadingEnv::Default() {
  static const ReadingEnv* env = new ReadingEnv{[] { return std::chrono::system_clock::now(); },
                                                systemLocalOffset, systemHostname()};
  return *env;
}

void ReadRfc3164(std::string_view text, const ReadingEnv& env, SyslogParts* parts) {
  parts->Reset(Reading::kRfc3164);
  std::string_view in = text;

  int64_t priority = 0;
  if (!consumePri(&in, &priority)) {
    // Not syslog at all: keep the whole text, as a user-level notice.
    setPriority(13, parts);
    parts->timestamp = timeOfReceipt(env);
    parts->content.assign(TrimSpaces(text));
    return;
  }

  SyslogTime timestamp;
  if (!consumeRfc3164Timestamp(&in, env, &timestamp)) {
    // No header to trust: everything after the PRI is content.
    setPriority(priority, parts);
    parts->timestamp = timeOfReceipt(env);
    parts->content.assign(TrimSpaces(in));
    return;
  }
  consumeChar(&in, ' ');

  // HOSTNAME. A word ending in ":" is what a local syslog() writes without
  // a host name: it is the tag, and the message is from this host.
  if (in.empty()) return;  // a header with nothing after it: failed reading
  std::string_view hostname = in.substr(0, in.find(' '));
  const bool ownHost = !hostname.empty() && hostname.back() == ':';
  if (ownHost) {
    hostname = env.hostname;
  } else {
    in.remove_prefix(hostname.size());
    skipOne(&in);
  }

  setPriority(priority, parts);
  parts->timestamp = timestamp;
  parts->hostname.assign(hostname);
  parts->tag.assign(consumeTag(&in));
  parts->content.assign(TrimSpaces(in));
}

void ReadRfc5424(std::string_view text, SyslogParts* parts) {
  parts->Reset(Reading::kRfc5424);
  std::string_view in = text;

  // Steps up to APP-NAME must all succeed, or nothing is delivered.
  int64_t priority = 0;
  int version = 0;
  SyslogTime timestamp;
  std::string_view appName;
  if (!consumePri(&in, &priority) || !consumeNumber(&in, 1, 0, 9, &version)) return;
  skipOne(&in);
  if (!consumeRfc5424Timestamp(&in, &timestamp)) return;
  skipOne(&in);
  if (in.empty()) return;
  const std::string_view hostname = consumeWord(&in);
  skipOne(&in);
  if (!scanField(&in, kMaxAppName, &appName)) return;
  skipOne(&in);

  setPriority(priority, parts);
  parts->version = version;
  parts->timestamp = timestamp;
  parts->hostname.assign(hostname);
  parts->app_name.assign(appName);

  // A faulty PROCID or MSGID empties itself and what follows it; structured
  // data is then looked for where its scan stopped.
  std::string_view procId, msgId;
  if (scanField(&in, kMaxProcId, &procId)) {
    parts->proc_id.assign(procId);
    skipOne(&in);
    if (scanField(&in, kMaxMsgId, &msgId)) {
      parts->msg_id.assign(msgId);
      skipOne(&in);
    }
  }

  std::string_view sd;
  if (!consumeStructuredData(&in, &sd)) return;
  parts->structured_data.assign(sd);
  skipOne(&in);
  parts->message.assign(in);  // byte for byte, a byte-order mark included
}

void ReadMessage(std::string_view text, std::string_view client, const ReadingEnv& env,
                 SyslogParts* parts) {
  if (DetectFormat(text) == Format::kRfc5424) {
    ReadRfc5424(text, parts);
  } else {
    ReadRfc3164(text, env, parts);
  }
  parts->client.assign(client);
  parts->tls_peer.clear();
  if (parts->hostname.empty()) {
    // "10.0.0.1:514" gives "10.0.0.1"; a client text with no usable host
    // part before a ":" is taken whole.
    const size_t colon = client.find(':');
    parts->hostname.assign(colon == std::string_view::npos || colon <= 1 ? client
                                                                         : client.substr(0, colon));
  }
}

}  // namespace orvanta::syslog
