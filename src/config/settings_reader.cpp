/*
 * Implements the typed readers of SettingsReader. Count, ByteSize and Seconds each word the
 * allowed values and pass a parser to the Read template, which returns the value, or the fallback
 * and a kept refusal. status joins every refusal into one InvalidArgument error, and sizeText
 * words byte limits in the largest exact unit.
 */
#include "config/settings_reader.h"

#include <fmt/format.h>

#include "common/strings.h"
#include "config/config.h"

namespace orvanta::config {
namespace {

// 1048576 as "1M": the largest unit that divides the count.
std::string sizeText(int64_t bytes) {
  // 1048576 divides by 2^20 but not 2^30, giving "1M"; 1536 divides by none of the units and stays
  // "1536".
  static constexpr struct {
    int shift;
    char unit;
  } kUnits[] = {{40, 'T'}, {30, 'G'}, {20, 'M'}, {10, 'K'}};
  for (const auto& u : kUnits) {
    // Zero is excluded because it divides by every unit and would print as "0T".
    if (bytes != 0 && bytes % (int64_t{1} << u.shift) == 0) {
      return fmt::format("{}{}", bytes >> u.shift, u.unit);
    }
  }
  return std::to_string(bytes);
}

}  // namespace

int64_t SettingsReader::Count(const char* key, int64_t fallback, int64_t min, int64_t max,
                              std::string_view unit) {
  // With unit "days", min 0 and max 36500 this gives "a whole number of days from 0 to 36500".
  std::string what = unit.empty() ? "a whole number" : fmt::format("a whole number of {}", unit);
  // When no upper bound was given, the wording names only the minimum.
  std::string allowed = max == std::numeric_limits<int64_t>::max()
                            ? fmt::format("{} of at least {}", what, min)
                            : fmt::format("{} from {} to {}", what, min, max);
  return Read(key, fallback, allowed, [&](std::string_view text) -> std::optional<int64_t> {
    text = TrimSpaces(text);
    // A leading digit is required after trimming, so " 30 " reads while "-5" and "+5" are refused
    // before ParseInt64 sees them.
    if (text.empty() || !IsAsciiDigit(text[0])) return std::nullopt;
    std::optional<int64_t> n = ParseInt64(text);
    if (!n || *n < min || *n > max) return std::nullopt;
    return n;
  });
}

int64_t SettingsReader::ByteSize(const char* key, int64_t fallback, int64_t min) {
  // A positive minimum is shown through sizeText, so a 1048576 minimum reads "at least 1M".
  std::string allowed =
      min > 0 ? fmt::format("a size of at least {}, in bytes or with a K, M, G or T suffix",
                            sizeText(min))
              : "a size in bytes, or with a K, M, G or T suffix (64M)";
  return Read(key, fallback, allowed, [&](std::string_view text) -> std::optional<int64_t> {
    std::optional<int64_t> n = ParseByteSize(text);
    if (!n || *n < min) return std::nullopt;
    return n;
  });
}

int64_t SettingsReader::Seconds(const char* key, int64_t fallback) {
  return Read(key, fallback,
              "a number of seconds, or of minutes or hours with an m or h suffix (90, 90s, 5m, "
              "1h), a week at most",
              ParseSeconds);
}

Status SettingsReader::status() const {
  // No refusals: OK.
  if (refusals_.empty()) return Status();
  std::string text = "Invalid configuration: ";
  for (size_t i = 0; i < refusals_.size(); ++i) {
    if (i > 0) text += "; ";
    text += refusals_[i];
  }
  return Status::InvalidArgument(std::move(text));
}

void SettingsReader::refuse(const char* key, std::string_view value, std::string_view allowed) {
  // The value escaped, so that a control character or a stray quote in it
  // shows as what it is.
  refusals_.push_back(fmt::format("{} {:?}: must be {}", key, ToValidUtf8(value), allowed));
}

}  // namespace orvanta::config
