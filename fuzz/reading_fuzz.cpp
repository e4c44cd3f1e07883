// Arbitrary bytes through both readings: no crash, no read out of bounds,
// and the parts keep their promises (PRI split, texts taken from the input,
// a host name always present, and a text that said something never read
// into an empty entry).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/strings.h"
#include "syslog/reading.h"

namespace {

using orvanta::syslog::Reading;
using orvanta::syslog::ReadingEnv;
using orvanta::syslog::SyslogParts;

const ReadingEnv& fixedEnv() {
  static const ReadingEnv* env = new ReadingEnv{
      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1709288430)); },
      [](int64_t) { return int32_t{3600}; }, "collector", nullptr};
  return *env;
}

bool within(std::string_view part, std::string_view input) {
  return part.empty() || input.find(part) != std::string_view::npos;
}

void check(const SyslogParts& p, std::string_view input) {
  if (p.priority < 0 || p.priority > 999) __builtin_trap();
  if (p.facility * 8 + p.severity != p.priority) __builtin_trap();
  if (p.timestamp.nanos < 0 || p.timestamp.nanos > 999999999) __builtin_trap();
  for (std::string_view part : {std::string_view(p.tag), std::string_view(p.content),
                                std::string_view(p.appName), std::string_view(p.procId),
                                std::string_view(p.msgId), std::string_view(p.structuredData)}) {
    if (part != "-" && !within(part, input)) __builtin_trap();
  }
  // The RFC 5424 message is the input's tail, unchanged (all of it when the
  // header was cut short), or, without MSG, MSGID and the structured data.
  if (!p.message.empty() && !input.ends_with(p.message)) {
    std::string joined = p.msgId != "-" ? p.msgId : "";
    if (p.structuredData != "-") joined += (joined.empty() ? "" : " ") + p.structuredData;
    if (p.message != joined) __builtin_trap();
  }
  if (p.appName.size() > 48 || p.procId.size() > 128 || p.msgId.size() > 32) __builtin_trap();

  // Nothing said is lost: an RFC 3164 text with more than spaces in it
  // leaves a tag or a content; an RFC 5424 one leaves a message unless its
  // header was whole and all its ids and data were "-".
  if (p.reading == Reading::kRfc3164) {
    if (!orvanta::TrimSpaces(input).empty() && p.tag.empty() && p.content.empty()) __builtin_trap();
  } else if (!input.empty() && p.message.empty() &&
             (p.structuredData != "-" || (!p.msgId.empty() && p.msgId != "-"))) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static SyslogParts* parts = new SyslogParts;  // reused, as on a receiving thread

  orvanta::syslog::ReadMessage(input, "10.0.0.1:514", fixedEnv(), parts);
  check(*parts, input);
  if (parts->hostname.empty() || parts->client != "10.0.0.1:514" || !parts->tlsPeer.empty()) {
    __builtin_trap();
  }
  orvanta::syslog::ReadRfc3164ForTesting(input, fixedEnv(), parts);
  check(*parts, input);
  orvanta::syslog::ReadRfc5424ForTesting(input, fixedEnv(), parts);
  check(*parts, input);
  return 0;
}
