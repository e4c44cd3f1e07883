/*
 * Converts between Unix seconds and the history's time texts: RFC 3339 stamps, the compact UTC
 * stamps of segment names, and the times a search is given. Parsers strip a fixed shape from the
 * front of a string_view with consumeDigits and consumeChar, range-check the fields, then turn the
 * date into days with daysFromCivil and add the time of day less any offset. Formatting goes the
 * other way: floor division into days and seconds of the day, civilFromDays, then fmt.
 * FormatRfc3339Utc re-slices the compact form rather than formatting again.
 */
#include "history/times.h"

#include <fmt/format.h>

namespace orvanta::history {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so the leap day ends the year; January and February belong to
  // the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from March 1, which gives (153*0+2)/5 + 0 = 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked check for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  // Rounds the era down for days before 0000-03-01, so doe stays in 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Consumes exactly `n` digits from the front of `*s`.
bool consumeDigits(std::string_view* s, size_t n, int* out) {
  // On failure `*s` is left untouched; only a full match removes the digits.
  if (s->size() < n) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = (*s)[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  s->remove_prefix(n);
  return true;
}

bool consumeChar(std::string_view* s, char c) {
  if (s->empty() || (*s)[0] != c) return false;
  s->remove_prefix(1);
  return true;
}

// date-time = full-date ("T" / "t") partial-time time-offset, where the
// seconds of partial-time may be left out when `secondsOptional`.
std::optional<int64_t> parseRfc3339(std::string_view s, bool secondsOptional) {
  // `second` starts at 0 for a stamp whose seconds are left out.
  int year, month, day, hour, minute, second = 0;
  if (!consumeDigits(&s, 4, &year) || !consumeChar(&s, '-') || !consumeDigits(&s, 2, &month) ||
      !consumeChar(&s, '-') || !consumeDigits(&s, 2, &day)) {
    return std::nullopt;
  }
  if (!consumeChar(&s, 'T') && !consumeChar(&s, 't')) return std::nullopt;
  if (!consumeDigits(&s, 2, &hour) || !consumeChar(&s, ':') || !consumeDigits(&s, 2, &minute)) {
    return std::nullopt;
  }
  if (consumeChar(&s, ':')) {
    if (!consumeDigits(&s, 2, &second)) return std::nullopt;
    // Any number of fraction digits is skipped, but at least one must follow the dot.
    if (consumeChar(&s, '.')) {
      size_t n = 0;
      while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
      if (n == 0) return std::nullopt;
      s.remove_prefix(n);
    }
  } else if (!secondsOptional) {
    return std::nullopt;
  }
  // A second of 60 is let through for a leap second.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  int64_t offset = 0;
  if (consumeChar(&s, 'Z') || consumeChar(&s, 'z')) {
    offset = 0;
  } else {
    // sign is 0 when neither '+' nor '-' is there, which rejects the stamp.
    int sign = consumeChar(&s, '+') ? 1 : consumeChar(&s, '-') ? -1 : 0;
    int oh, om;
    if (sign == 0 || !consumeDigits(&s, 2, &oh) || !consumeChar(&s, ':') ||
        !consumeDigits(&s, 2, &om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below, so 12:00+02:00 gives 10:00 UTC.
    offset = sign * (oh * 3600 + om * 60);
  }
  if (!s.empty()) return std::nullopt;
  return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

}  // namespace

std::optional<int64_t> ParseRfc3339(std::string_view text) { return parseRfc3339(text, false); }

std::optional<int64_t> ParseTimeParam(std::string_view text) {
  // At most 12 digits, so the sum cannot overflow int64_t; any other text is read as RFC 3339.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
      text.size() <= 12) {
    int64_t v = 0;
    for (char c : text) v = v * 10 + (c - '0');
    return v;
  }
  return parseRfc3339(text, true);
}

std::string FormatCompactUtc(int64_t t) {
  // Floor division: t = -1 gives days = -1 and rest = 86399, that is 1969-12-31T23:59:59Z.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t rest = t - days * 86400;
  int64_t y;
  int m, d;
  civilFromDays(days, &y, &m, &d);
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}Z", y, m, d, rest / 3600, rest / 60 % 60,
                     rest % 60);
}

std::optional<int64_t> ParseCompactUtc(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!consumeDigits(&s, 4, &y) || !consumeDigits(&s, 2, &mo) || !consumeDigits(&s, 2, &d) ||
      !consumeChar(&s, 'T') || !consumeDigits(&s, 2, &h) || !consumeDigits(&s, 2, &mi) ||
      !consumeDigits(&s, 2, &se) || !consumeChar(&s, 'Z') || !s.empty()) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
}

std::string FormatRfc3339Utc(int64_t t) {
  std::string c = FormatCompactUtc(t);
  // Offsets index "YYYYMMDDTHHMMSSZ", skipping the 'T' at 8.
  return fmt::format("{}-{}-{}T{}:{}:{}Z", c.substr(0, 4), c.substr(4, 2), c.substr(6, 2),
                     c.substr(9, 2), c.substr(11, 2), c.substr(13, 2));
}

}  // namespace orvanta::history
