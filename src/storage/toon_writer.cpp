// The writing half of the reference files' TOON text: one text for a given
// list, quoting a value only when its bare form would read back as
// something else.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <variant>

#include "common/strings.h"
#include "storage/toon.h"
#include "storage/toon_reader.h"

namespace orvanta::storage {
namespace {

// Integers beyond this magnitude do not survive a trip through a
// double-precision reader, so they are written as text.
constexpr int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1
constexpr std::string_view kIndent = "  ";

Status checkControlCharacters(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      return Status::InvalidArgument(
          fmt::format("toon: unsupported control character U+{:04X} in string", c));
    }
  }
  return Status();
}

// A text is quoted whenever its bare form would read back as something other
// than the same text, or would break the row or the key-and-value line.
bool needsQuotes(std::string_view s) {
  if (s.empty()) return true;
  if (StartsWithUnicodeSpace(s) || EndsWithUnicodeSpace(s)) return true;
  if (s == "true" || s == "false" || s == "null") return true;
  if (HasToonNumberShape(s)) return true;
  if (s.size() >= 2 && s[0] == '0' && IsAsciiDigit(s[1])) return true;
  if (s.front() == '-') return true;
  return s.find_first_of(":\\\"[]{}\n\r\t,") != std::string_view::npos;
}

Status appendText(std::string* out, std::string_view s) {
  if (Status st = checkControlCharacters(s); !st.ok()) return st;
  if (!needsQuotes(s)) {
    out->append(s);
    return Status();
  }
  out->push_back('"');
  for (char c : s) {
    switch (c) {
      case '\\':
        out->append("\\\\");
        break;
      case '"':
        out->append("\\\"");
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
        out->push_back(c);
    }
  }
  out->push_back('"');
  return Status();
}

void appendInteger(std::string* out, int64_t v) {
  if (v > kMaxSafeInteger || v < -kMaxSafeInteger) {
    // Its digits have the number shape, so they always stand quoted.
    fmt::format_to(std::back_inserter(*out), "\"{}\"", v);
  } else {
    fmt::format_to(std::back_inserter(*out), "{}", v);
  }
}

using Cell = std::variant<std::string_view, int64_t>;

// header := "[" N "]{" key ("," key)* "}:", then one row per record; "[0]:"
// for the empty list.
template <typename Record, size_t N>
StatusOr<std::string> encodeTable(const std::vector<Record>& records,
                                  const std::array<std::string_view, N>& keys,
                                  std::array<Cell, N> (*cells)(const Record&)) {
  if (records.empty()) return std::string("[0]:");
  std::string out = fmt::format("[{}]{{", records.size());
  for (size_t k = 0; k < N; ++k) {
    if (k > 0) out.push_back(',');
    out.append(keys[k]);
  }
  out.append("}:");
  for (const Record& record : records) {
    out.append("\n").append(kIndent);
    std::array<Cell, N> row = cells(record);
    for (size_t k = 0; k < N; ++k) {
      if (k > 0) out.push_back(',');
      if (const int64_t* n = std::get_if<int64_t>(&row[k])) {
        appendInteger(&out, *n);
      } else if (Status st = appendText(&out, std::get<std::string_view>(row[k])); !st.ok()) {
        return st;
      }
    }
  }
  return out;
}

}  // namespace

StatusOr<std::string> EncodeRules(const std::vector<Rule>& rules) {
  // The optional columns present, in this order, when any rule sets them.
  const Rule defaults;
  auto used = [&](auto member) {
    return std::any_of(rules.begin(), rules.end(),
                       [&](const Rule& r) { return r.*member != defaults.*member; });
  };
  const bool host = used(&Rule::Host), severity = used(&Rule::MinSeverity),
             enabled = used(&Rule::Enabled), mute = used(&Rule::MuteUntil),
             kind = used(&Rule::Kind), silent = used(&Rule::SilentMinutes);
  if (!host && !severity && !enabled && !mute && !kind && !silent) {
    return encodeTable<Rule, 2>(rules, {"pattern", "contact_id"}, [](const Rule& r) {
      return std::array<Cell, 2>{std::string_view(r.Pattern), r.ContactID};
    });
  }
  if (rules.empty()) return std::string("[0]:");
  std::string out = fmt::format("[{}]{{pattern,contact_id", rules.size());
  if (host) out.append(",host");
  if (severity) out.append(",min_severity");
  if (enabled) out.append(",enabled");
  if (mute) out.append(",mute_until");
  if (kind) out.append(",kind");
  if (silent) out.append(",silent_minutes");
  out.append("}:");
  for (const Rule& r : rules) {
    out.append("\n").append(kIndent);
    if (Status st = appendText(&out, r.Pattern); !st.ok()) return st;
    out.push_back(',');
    appendInteger(&out, r.ContactID);
    if (host) {
      out.push_back(',');
      if (Status st = appendText(&out, r.Host); !st.ok()) return st;
    }
    if (severity) {
      out.push_back(',');
      appendInteger(&out, r.MinSeverity);
    }
    if (enabled) out.append(r.Enabled ? ",true" : ",false");
    if (mute) {
      out.push_back(',');
      if (Status st = appendText(&out, r.MuteUntil); !st.ok()) return st;
    }
    if (kind) {
      out.push_back(',');
      if (Status st = appendText(&out, r.Kind); !st.ok()) return st;
    }
    if (silent) {
      out.push_back(',');
      appendInteger(&out, r.SilentMinutes);
    }
  }
  return out;
}

StatusOr<std::string> EncodeContacts(const std::vector<Contact>& contacts) {
  return encodeTable<Contact, 3>(contacts, {"name", "chat_id", "token"}, [](const Contact& c) {
    return std::array<Cell, 3>{std::string_view(c.Name), c.ChatID, std::string_view(c.Token)};
  });
}

StatusOr<std::string> EncodeAliases(const std::vector<HostAlias>& aliases) {
  return encodeTable<HostAlias, 2>(aliases, {"ip", "alias"}, [](const HostAlias& a) {
    return std::array<Cell, 2>{std::string_view(a.IP), std::string_view(a.Alias)};
  });
}

StatusOr<std::string> EncodeBotSettings(const BotSettings& settings) {
  std::string out = "token: ";
  if (Status st = appendText(&out, settings.Token); !st.ok()) return st;
  return out;
}

}  // namespace orvanta::storage
