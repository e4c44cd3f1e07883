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

// TIME-SECFRAC = "." 1*DIGIT, as nanoseconds: digits past the ninth (.NET
// writes seven) are read and dropped.
bool consumeSecondFraction(std::string_view* in, int32_t* nanos) {
  std::string_view s = *in;
  if (!consumeChar(&s, '.')) return false;
  size_t digits = 0;
  int32_t value = 0;
  for (; digits < s.size() && IsAsciiDigit(s[digits]); ++digits) {
    if (digits < 9) value = value * 10 + (s[digits] - '0');
  }
  if (digits == 0) return false;
  for (size_t i = digits; i < 9; ++i) value *= 10;
  s.remove_prefix(digits);
  *nanos = value;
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

// date-time = full-date ("T" / SP) hh:mm:ss [TIME-SECFRAC]
//             ("Z" / time-numoffset / nothing, before SP or the end)
// Without a zone the time is read as UTC: devices that leave the offset out
// mostly run on UTC, and a time an hour or two off beats none at all.
bool consumeDateTime(std::string_view* in, Civil* c) {
  std::string_view s = *in;
  if (!consumeFullDate(&s, c) || (!consumeChar(&s, 'T') && !consumeChar(&s, ' ')) ||
      !consumeClock(&s, c)) {
    return false;
  }
  if (!s.empty() && s[0] == '.' && !consumeSecondFraction(&s, &c->nanos)) return false;
  if (!consumeChar(&s, 'Z') && !consumeNumericOffset(&s, &c->offsetSeconds) && !s.empty() &&
      s[0] != ' ') {
    return false;
  }
  *in = s;
  return true;
}

// ---- RFC 3164.

// The first three bytes of `s` as one number, ASCII letters lower-cased
// ("| 0x20" never turns a byte that is not a letter into one).
constexpr uint32_t lowerKey3(std::string_view s) {
  return (uint32_t{static_cast<uint8_t>(s[0])} << 16 | uint32_t{static_cast<uint8_t>(s[1])} << 8 |
          uint32_t{static_cast<uint8_t>(s[2])}) |
         0x202020;
}

// An English month abbreviation in any case ("Nov", "NOV", "nov"): 1..12,
// or 0 for anything else.
int monthFromAbbreviation(std::string_view s) {
  static constexpr std::string_view kMonths = "janfebmaraprmayjunjulaugsepoctnovdec";
  if (s.size() < 3) return 0;
  const uint32_t key = lowerKey3(s);
  for (int i = 0; i < 12; ++i) {
    if (key == lowerKey3(kMonths.substr(3 * i))) return i + 1;
  }
  return 0;
}

// Local wall-clock facts for one reading, asked of the env only when needed.
SyslogTime timeOfReceipt(const ReadingEnv& env) {
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(env.now().time_since_epoch()).count();
  const int64_t seconds = FloorDiv(nanos + kNanosPerSecond / 2, kNanosPerSecond);
  return SyslogTime{seconds, 0, env.localOffset(seconds)};
}

int64_t currentLocalYear(const ReadingEnv& env) {
  if (env.localYear) return env.localYear();
  const int64_t seconds =
      std::chrono::floor<std::chrono::seconds>(env.now()).time_since_epoch().count();
  return CivilFromDays(FloorDiv(seconds + env.localOffset(seconds), kSecondsPerDay)).year;
}

bool isAsciiLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

// The time stamp of RFC 3164 as devices write it:
//   [SEQ ":" SP] ["*" / "."] Mmm SP (2DIGIT / SP DIGIT) SP [4DIGIT SP]
//   hh ":" mm ":" ss [TIME-SECFRAC] [time-numoffset] [[SP ZONE] ":"]
// SEQ (1 to 10 digits) is a message sequence number; "*" and "." mark a
// clock that is not, or no longer, synchronised. Without a year the current
// local year is taken, without an offset the time is UTC. A ZONE name (1 to
// 7 ASCII letters) says nothing that could be turned into an offset, and is
// passed over. It is only taken for one when the stamp already shows a
// device's own marks (SEQ, "*" or ".", a fraction, a year, an offset) or a
// "%" mnemonic follows: "Oct 11 22:14:15 CRON: x" stays a local message
// with the tag "CRON".
bool consumeBsdTimestamp(std::string_view* in, const ReadingEnv& env, Civil* c) {
  std::string_view s = *in;
  bool marked = false;
  if (!s.empty() && IsAsciiDigit(s[0])) {
    size_t digits = 1;
    while (digits <= 10 && digits < s.size() && IsAsciiDigit(s[digits])) ++digits;
    if (digits > 10 || s.substr(digits, 2) != ": ") return false;
    s.remove_prefix(digits + 2);
    marked = true;
  }
  if (consumeChar(&s, '*') || consumeChar(&s, '.')) marked = true;

  c->month = monthFromAbbreviation(s);
  if (c->month == 0) return false;
  s.remove_prefix(3);
  if (!consumeChar(&s, ' ')) return false;
  const bool ok = consumeChar(&s, ' ') ? consumeNumber(&s, 1, 1, 9, &c->day)
                                       : consumeNumber(&s, 2, 1, 31, &c->day);
  if (!ok || !consumeChar(&s, ' ')) return false;
  int year = 0;
  if (std::string_view y = s; consumeNumber(&y, 4, 0, 9999, &year) && consumeChar(&y, ' ')) {
    c->year = year;
    s = y;
    marked = true;
  } else {
    c->year = currentLocalYear(env);
  }
  if (!consumeClock(&s, c)) return false;
  if (consumeSecondFraction(&s, &c->nanos)) marked = true;
  if (consumeNumericOffset(&s, &c->offsetSeconds)) marked = true;

  if (!consumeChar(&s, ':') && !s.empty() && s[0] == ' ') {
    size_t letters = 0;
    while (letters < 8 && letters + 1 < s.size() && isAsciiLetter(s[letters + 1])) ++letters;
    std::string_view rest = s.substr(letters + 1);
    if (letters >= 1 && letters <= 7 && consumeChar(&rest, ':') &&
        (marked || rest.starts_with(" %"))) {
      s = rest;
    }
  }
  *in = s;
  return true;
}

// TIMESTAMP = the device form above, or, after a PRI, an RFC 3339
// date-time that keeps its own offset. Without a PRI only the device form
// counts: a line that begins with an RFC 3339 date is more often a
// program's own log line ("2024-03-01 10:20:30 ERROR ...") than a header.
bool consumeRfc3164Timestamp(std::string_view* in, const ReadingEnv& env, bool afterPri,
                             SyslogTime* t) {
  if (Civil c; consumeBsdTimestamp(in, env, &c)) {
    *t = c.toTime();
    return true;
  }
  if (Civil c; afterPri && consumeDateTime(in, &c)) {
    *t = c.toTime();
    return true;
  }
  return false;
}

// TAG = the characters up to the first ":", SP or TAB, cut short at the
// first "["; that character is consumed, and one SP after it. Without one
// before the end there is no tag and nothing is consumed. (Event-log
// forwarders separate their fields by TAB: "MSWinEventLog<TAB>1<TAB>...".)
std::string_view consumeTag(std::string_view* in) {
  const size_t end = in->find_first_of(": \t");
  if (end == std::string_view::npos) return {};
  std::string_view tag = in->substr(0, end);
  tag = tag.substr(0, tag.find('['));
  in->remove_prefix(end + 1);
  consumeChar(in, ' ');
  return tag;
}

// ---- RFC 5424.

// TIMESTAMP = "-" / date-time. "-" gives the zero point in time.
bool consumeRfc5424Timestamp(std::string_view* in, SyslogTime* t) {
  if (consumeChar(in, '-')) {
    *t = SyslogTime{};
    return true;
  }
  Civil c;
  if (!consumeDateTime(in, &c)) return false;
  *t = c.toTime();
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

// HEADER = PRI VERSION SP TIMESTAMP SP HOSTNAME SP APP-NAME SP PROCID SP
//          MSGID SP STRUCTURED-DATA
// Fills the header's parts as it reads them. False when the header is cut
// short or malformed before the end of its structured data: the parts read
// up to there stay, `*in` is left where reading stopped, and the caller
// keeps the whole text as the message.
bool consumeRfc5424Header(std::string_view* in, const ReadingEnv& env, SyslogParts* parts) {
  int64_t priority = 13;
  int version = 0;
  const bool hasPri = consumePri(in, &priority);
  setPriority(priority, parts);
  if (!hasPri || !consumeNumber(in, 1, 0, 9, &version)) {
    parts->timestamp = timeOfReceipt(env);
    return false;
  }
  parts->version = version;
  skipOne(in);
  if (!consumeRfc5424Timestamp(in, &parts->timestamp)) {
    // A time no grammar here knows: passed over, with the time of receipt
    // in its place, and the header goes on after it.
    consumeWord(in);
    parts->timestamp = timeOfReceipt(env);
  }
  skipOne(in);
  if (in->empty()) return false;
  parts->hostname.assign(consumeWord(in));
  skipOne(in);
  std::string_view appName;
  if (!scanField(in, kMaxAppName, &appName)) return false;
  parts->appName.assign(appName);
  skipOne(in);

  // A faulty PROCID or MSGID empties itself and what follows it; structured
  // data is then looked for where its scan stopped. One that runs to the end
  // of the text cuts the header short.
  std::string_view procId, msgId, sd;
  bool idsRead = false;
  if (scanField(in, kMaxProcId, &procId)) {
    parts->procId.assign(procId);
    skipOne(in);
    if (scanField(in, kMaxMsgId, &msgId)) {
      parts->msgId.assign(msgId);
      skipOne(in);
      idsRead = true;
    }
  }
  const bool cutShort = in->empty() && !idsRead;
  if (!consumeStructuredData(in, &sd)) return false;
  parts->structuredData.assign(sd);
  return !cutShort;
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

// The year changes once a year, and reading the precise clock costs several
// times what a message's other header fields do. Each thread keeps the
// current year with the span of time it surely lasts, and checks that span
// against the kernel's coarse clock, which is a few milliseconds behind but
// costs a few nanoseconds. The last and first day of a year, and a clock
// set back across one, take the precise way.
int64_t systemLocalYear() {
  thread_local int64_t surelyFrom = LLONG_MAX;  // Unix seconds
  thread_local int64_t surelyUntil = LLONG_MIN;
  thread_local int64_t year = 0;
  timespec coarse{};
  clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
  if (coarse.tv_sec >= surelyFrom && coarse.tv_sec < surelyUntil) return year;
  const int64_t seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                              .time_since_epoch()
                              .count();
  const int64_t offset = systemLocalOffset(seconds);
  year = CivilFromDays(FloorDiv(seconds + offset, kSecondsPerDay)).year;
  // A day's margin at either end covers any change of the zone's offset.
  surelyFrom = (DaysFromCivil(year, 1, 1) + 1) * kSecondsPerDay - offset;
  surelyUntil = (DaysFromCivil(year + 1, 1, 1) - 1) * kSecondsPerDay - offset;
  return year;
}

std::string systemHostname() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

void readRfc3164(std::string_view text, const ReadingEnv& env, SyslogParts* parts) {
  parts->Reset(Reading::kRfc3164);
  std::string_view in = text;

  // Without a PRI the text is a user-level notice. It may still begin with
  // a device time stamp (a relay or a file that dropped the PRI): the
  // header is read all the same.
  int64_t priority = 13;
  const bool hasPri = consumePri(&in, &priority);
  setPriority(priority, parts);

  SyslogTime timestamp;
  if (!consumeRfc3164Timestamp(&in, env, hasPri, &timestamp)) {
    // No header to trust: everything after the PRI is content, or the
    // whole text when nothing follows the PRI.
    parts->timestamp = timeOfReceipt(env);
    const std::string_view rest = TrimSpaces(in);
    parts->content.assign(rest.empty() ? TrimSpaces(text) : rest);
    parts->fellBack = true;
    return;
  }
  parts->timestamp = timestamp;
  consumeChar(&in, ' ');

  // HOSTNAME. A word ending in ":" is what a local syslog() writes without
  // a host name: it is the tag, and the message is from this host.
  if (!in.empty()) {
    std::string_view hostname = in.substr(0, in.find(' '));
    const bool ownHost = !hostname.empty() && hostname.back() == ':';
    if (ownHost) {
      hostname = env.hostname;
    } else {
      in.remove_prefix(hostname.size());
      skipOne(&in);
    }
    parts->hostname.assign(hostname);
    parts->tag.assign(consumeTag(&in));
    parts->content.assign(TrimSpaces(in));
  }
  // A header cut short after its time stamp or its host name said nothing
  // but the header: the whole text is kept, so the entry is never empty.
  if (parts->tag.empty() && parts->content.empty()) {
    parts->content.assign(TrimSpaces(text));
    parts->fellBack = true;
  }
}

void readRfc5424(std::string_view text, const ReadingEnv& env, SyslogParts* parts) {
  parts->Reset(Reading::kRfc5424);
  std::string_view in = text;
  if (!consumeRfc5424Header(&in, env, parts)) {
    parts->message.assign(text);
    parts->fellBack = true;
    return;
  }
  skipOne(&in);
  // MSG, byte for byte, a byte-order mark included. Devices that say
  // everything in structured data write no MSG, or "-", and name the event
  // in MSGID: the message is then MSGID and the structured data, each left
  // out when "-", so that what they said reaches the journal.
  if (in.empty() || in == "-") {
    if (parts->msgId != "-") parts->message.assign(parts->msgId);
    if (parts->structuredData != "-") {
      if (!parts->message.empty()) parts->message += ' ';
      parts->message.append(parts->structuredData);
    }
    if (!parts->message.empty()) return;
  }
  parts->message.assign(in);
}

}  // namespace

const ReadingEnv& ReadingEnv::Default() {
  static const ReadingEnv* env =
      new ReadingEnv{[] { return std::chrono::system_clock::now(); }, systemLocalOffset,
                     systemHostname(), systemLocalYear};
  return *env;
}

void ReadRfc3164ForTesting(std::string_view text, const ReadingEnv& env, SyslogParts* parts) {
  readRfc3164(text, env, parts);
}

void ReadRfc5424ForTesting(std::string_view text, const ReadingEnv& env, SyslogParts* parts) {
  readRfc5424(text, env, parts);
}

void ReadMessage(std::string_view text, std::string_view client, const ReadingEnv& env,
                 SyslogParts* parts) {
  if (DetectFormat(text) == Format::kRfc5424) {
    readRfc5424(text, env, parts);
  } else {
    readRfc3164(text, env, parts);
  }
  parts->client.assign(client);
  parts->tlsPeer.clear();
  if (parts->hostname.empty()) {
    // "10.0.0.1:514" gives "10.0.0.1", "[2001:db8::1]:514" gives
    // "2001:db8::1"; a client text with no usable host part is taken whole.
    const size_t close = client.find("]:");
    const size_t colon = client.find(':');
    if (client.starts_with('[') && close != std::string_view::npos) {
      parts->hostname.assign(client.substr(1, close - 1));
    } else {
      parts->hostname.assign(
          colon == std::string_view::npos || colon <= 1 ? client : client.substr(0, colon));
    }
  }
}

}  // namespace orvanta::syslog
