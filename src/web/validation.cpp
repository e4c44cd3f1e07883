/*
 * Checks the records that the HTTP routes are about to store, returning OK or an InvalidArgument
 * status whose message explains the refusal. Rules have their patterns compiled with RE2, their
 * ranges checked, and their mute time parsed and compared with the given clock. A contact's token
 * and the global token share one shape check, and host alias keys are checked for what no host
 * name can be.
 */
#include "web/validation.h"

#include <re2/re2.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "common/strings.h"
#include "history/times.h"

namespace orvanta::web {
namespace {

using storage::Contact;
using storage::HostAlias;
using storage::Rule;

bool isTokenKeyChar(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_';
}

}  // namespace

Status ValidateRule(const Rule& rule, std::chrono::system_clock::time_point now) {
  // The options alert routing compiles rules with.
  RE2::Options options;
  // A bad pattern is reported only through the returned status, not also through RE2's own
  // logging.
  options.set_log_errors(false);
  RE2 re(rule.Pattern, options);
  if (!re.ok()) return Status::InvalidArgument("invalid pattern: " + re.error());
  // An empty host pattern is skipped, not compiled.
  if (!rule.Host.empty()) {
    RE2 host(rule.Host, options);
    if (!host.ok()) return Status::InvalidArgument("invalid host pattern: " + host.error());
  }
  // A non-empty kind passes only when IsSilence accepts the rule.
  if (!rule.Kind.empty() && !rule.IsSilence()) {
    return Status::InvalidArgument(fmt::format(
        "kind must be empty (a rule on messages) or \"silence\": \"{}\"", ToValidUtf8(rule.Kind)));
  }
  // For example, 0 and 1441 are refused; rules that are not silences never have SilentMinutes
  // checked.
  if (rule.IsSilence() && (rule.SilentMinutes < 1 || rule.SilentMinutes > 1440)) {
    return Status::InvalidArgument(
        fmt::format("silent_minutes must be 1 to 1440 for a silence rule: {}", rule.SilentMinutes));
  }
  // kAnySeverity passes; any other value outside 0 to 7 is refused.
  if (rule.MinSeverity != Rule::kAnySeverity && (rule.MinSeverity < 0 || rule.MinSeverity > 7)) {
    return Status::InvalidArgument(fmt::format(
        "min_severity must be 0 (emergency) to 7 (debug), or -1 for any: {}", rule.MinSeverity));
  }
  if (!rule.MuteUntil.empty()) {
    std::optional<int64_t> until = history::ParseRfc3339(rule.MuteUntil);
    if (!until) {
      return Status::InvalidArgument(
          fmt::format("mute_until must be an RFC 3339 time such as 2026-12-17T08:00:00+07:00: "
                      "\"{}\"",
                      ToValidUtf8(rule.MuteUntil)));
    }
    const int64_t nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A time equal to now counts as past.
    if (*until <= nowSeconds) {
      return Status::InvalidArgument(
          fmt::format("mute_until is in the past: {}", ToValidUtf8(rule.MuteUntil)));
    }
  }
  return Status();
}

Status ValidateContact(const Contact& contact) {
  // An empty token means the contact has no token of its own, which is accepted unchecked.
  if (contact.Token.empty()) return Status();
  return ValidateBotToken(contact.Token);
}

Status ValidateHostAlias(const HostAlias& alias) {
  // The key is compared with host names exactly as messages give them, so
  // anything else that reads as one is welcome: an IP address, a device
  // name. Refused is only what no message can carry as its host name.
  std::string_view key = alias.IP;
  if (key.empty()) {
    return Status::InvalidArgument("ip must name a host: an IP address or a device name");
  }
  if (StartsWithUnicodeSpace(key) || EndsWithUnicodeSpace(key)) {
    return Status::InvalidArgument(
        fmt::format("ip must not begin or end with white space: {:?}", ToValidUtf8(key)));
  }
  // Only bytes below 0x20 and DEL are refused; bytes from 0x80 up pass, so names beyond ASCII are
  // accepted.
  if (std::any_of(key.begin(), key.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return Status::InvalidArgument(
        fmt::format("ip must not hold a control character: {:?}", ToValidUtf8(key)));
  }
  // A path cannot name these two: "/aliases/.." is "/" to every client.
  if (key == "." || key == "..") {
    return Status::InvalidArgument(fmt::format("ip cannot be a host name: \"{}\"", key));
  }
  // An empty alias is allowed: that host's entries then show an empty name.
  return Status();
}

Status ValidateBotToken(std::string_view token) {
  size_t colon = token.find(':');
  // The colon must be present, not first and not last: "123:" and ":abc" are refused.
  bool shaped = colon != std::string_view::npos && colon > 0 && colon + 1 < token.size();
  for (size_t i = 0; shaped && i < colon; ++i) shaped = IsAsciiDigit(token[i]);
  // When there is no colon, `colon + 1` wraps to 0, but `shaped` is already false, so the loop
  // never runs; for example, "123456:ABC-def_9" passes and "12a:xyz" fails at "a".
  for (size_t i = colon + 1; shaped && i < token.size(); ++i) shaped = isTokenKeyChar(token[i]);
  if (shaped) return Status();
  return Status::InvalidArgument(
      "a bot token is the bot's number, \":\" and its key of letters, digits, \"-\" and \"_\", "
      "as @BotFather gives it (123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11)");
}

}  // namespace orvanta::web
