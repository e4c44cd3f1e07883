// Reading typical router messages into a reused SyslogParts, with the real
// clock and zone, as a receiving thread does.
#include <benchmark/benchmark.h>

#include <string>

#include "syslog/reading.h"

namespace {

using orvanta::syslog::ReadMessage;
using orvanta::syslog::SyslogParts;

// Pads a message to the 120 bytes of a typical router line.
std::string routerMessage(std::string text) {
  text.resize(120, '.');
  return text;
}

// `hostname` is what the reading must find, so that a message that fails
// early cannot pass for a fast one.
void readAll(benchmark::State& state, const std::string& text, const char* hostname) {
  SyslogParts parts;
  for (auto _ : state) {
    ReadMessage(text, "192.0.2.1:514", &parts);
    benchmark::DoNotOptimize(parts.content.data());
    benchmark::DoNotOptimize(parts.message.data());
  }
  if (parts.hostname != hostname) state.SkipWithError("message not read as expected");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_Rfc3164(benchmark::State& state) {
  readAll(state,
          routerMessage("<187>Mar  1 08:15:30 core-sw1 %LINK-3-UPDOWN: Interface "
                        "GigabitEthernet0/1, changed state to down (carrier lost)"),
          "core-sw1");
}
BENCHMARK(BM_Rfc3164);

// No readable header: the time of receipt, and the client as host name.
void BM_Rfc3164WithoutHeader(benchmark::State& state) {
  readAll(state,
          routerMessage("<187>%LINK-3-UPDOWN: Interface GigabitEthernet0/1, changed "
                        "state to down (carrier lost)"),
          "192.0.2.1");
}
BENCHMARK(BM_Rfc3164WithoutHeader);

// A router's own time stamp: sequence number, clock mark, milliseconds and
// zone name. No host name follows, so the collector's own stands in.
void BM_Rfc3164DeviceStamp(benchmark::State& state) {
  readAll(state,
          routerMessage("<187>000123: *Mar  1 08:15:30.483 UTC: %LINK-3-UPDOWN: Interface "
                        "GigabitEthernet0/1, changed state to down (carrier lost)"),
          orvanta::syslog::ReadingEnv::Default().hostname.c_str());
}
BENCHMARK(BM_Rfc3164DeviceStamp);

void BM_Rfc5424(benchmark::State& state) {
  readAll(state,
          routerMessage("<187>1 2024-03-01T08:15:30.123456+01:00 core-sw1 linkd 2211 "
                        "LINK [origin ip=\"192.0.2.1\"] Gi0/1 changed state to down"),
          "core-sw1");
}
BENCHMARK(BM_Rfc5424);

}  // namespace
