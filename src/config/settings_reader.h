// SettingsReader: how every setting that must read is read.
//
// The six basic settings (SYSLOG_PORT, SYSLOG_PROTOCOL, LOG_FILE,
// TELEGRAM_TOKEN, WEB_PORT, HOST_PROC) are taken as they stand, through
// GetEnv: a wrong port shows when the listener opens. Every other setting
// goes through a SettingsReader. Unset, it takes its default; set (empty
// included), its value must read and lie within its range, or the start
// stops with one line that names the setting, the value as given and what
// is allowed:
//
//   Invalid configuration: RETENTION_DAYS "abc": must be a whole number of
//   days from 0 to 36500
//
// A mistyped retention must not wait for a full disk to be noticed. The
// reader keeps every refusal, so one start names every mistyped setting;
// LoadConfig returns them and main ends the process. A new setting is one
// line in LoadConfig: Count, ByteSize or Seconds for the usual kinds, Read
// with a reader of its own for any other.
//
// Not thread-safe: LoadConfig uses one on the main thread at start-up.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace orvanta::config {

class SettingsReader {
 public:
  SettingsReader() = default;
  SettingsReader(const SettingsReader&) = delete;
  SettingsReader& operator=(const SettingsReader&) = delete;

  // The variable `key` as `read` takes it, or `fallback` when it is unset.
  // `read` is called with the value and gives nothing when the value does
  // not read or lies outside its range; the refusal is then kept, worded
  // with `allowed` ("must be " + allowed), and `fallback` returned.
  template <typename T, typename Reader>
  T Read(const char* key, T fallback, std::string_view allowed, Reader read) {
    const char* value = std::getenv(key);
    if (value == nullptr) return fallback;
    std::optional<T> v = read(std::string_view(value));
    if (v) return *std::move(v);
    refuse(key, value, allowed);
    return fallback;
  }

  // A whole number from `min` to `max`, digits only (spaces around them
  // allowed). `unit`, when given, names what is counted ("days").
  int64_t Count(const char* key, int64_t fallback, int64_t min,
                int64_t max = std::numeric_limits<int64_t>::max(), std::string_view unit = {});
  // A byte count of at least `min`, as ParseByteSize reads it ("64M").
  int64_t ByteSize(const char* key, int64_t fallback, int64_t min);
  // Seconds, as ParseSeconds reads them ("90", "90s", "5m", "1h"; a week at
  // most).
  int64_t Seconds(const char* key, int64_t fallback);

  // OK, or kInvalidArgument with every refusal, in the order met:
  // "Invalid configuration: " and the refusals joined by "; ".
  Status status() const;

 private:
  void refuse(const char* key, std::string_view value, std::string_view allowed);

  std::vector<std::string> refusals_;
};

}  // namespace orvanta::config
