// The alert path's costs on the intake loop: handing an alert to the queue,
// and (on the sender thread) building its text.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "telegram/alert_queue.h"
#include "telegram/alert_text.h"

namespace {

using orvanta::telegram::Alert;
using orvanta::telegram::AlertQueue;
using orvanta::telegram::Outgoing;
using orvanta::telegram::SendLimits;
using orvanta::telegram::SendResult;

constexpr char kMessage[] =
    "%LINK-3-UPDOWN: Interface GigabitEthernet0/1, changed state to down (carrier lost)";

// Building the alert from an entry's fields and pushing it, as alert routing
// does, into `queue`; the number refused because the queue was full.
int64_t pushAlerts(benchmark::State& state, AlertQueue& queue) {
  const std::string token = "123456789:AAHbenchTokenNotReal_abcdefghijklmn";
  const std::string host = "core-sw1", tag = "kernel", message = kMessage;
  int64_t refused = 0;
  for (auto _ : state) {
    Alert a;
    a.contactName = "noc";
    a.token = token;
    a.chatID = -1001234567890;
    a.severity = 3;
    a.hostname = host;
    a.tag = tag;
    a.message = message;
    if (!queue.Push(std::move(a))) ++refused;
  }
  state.SetItemsProcessed(state.iterations());
  return refused;
}

// Every push finds room and the sender is stuck (a Bot API that does not
// answer): the cost of an accepted alert without contention. Without
// grouping, each alert waits as a message of its own; with it (an alert
// storm: one rule, one host), each folds into its group.
void BM_AlertQueuePushAccepted(benchmark::State& state) {
  std::atomic<bool> release{false};
  {
    SendLimits limits;
    limits.capacity = 1 << 17;
    if (state.range(0) == 0) limits.groupWindow = std::chrono::milliseconds(0);
    AlertQueue queue(
        [&release](const Outgoing&) {
          while (!release.load()) release.wait(false);
          return SendResult{};
        },
        limits);
    const int64_t refused = pushAlerts(state, queue);
    if (refused != 0) state.SkipWithError("the queue filled up");
    release = true;
    release.notify_all();
  }
}
BENCHMARK(BM_AlertQueuePushAccepted)
    ->ArgName("grouping")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(100000)
    ->Repetitions(5);

// A sender that takes alerts as fast as it can, contending for the queue's
// lock on every alert; pushes that find the queue full are counted.
void BM_AlertQueuePushBusySender(benchmark::State& state) {
  std::atomic<int64_t> sent{0};
  SendLimits unpaced;
  unpaced.perChat = std::chrono::milliseconds(0);
  unpaced.perToken = 0;
  unpaced.groupWindow = std::chrono::milliseconds(0);
  AlertQueue queue(
      [&sent](const Outgoing&) {
        sent.fetch_add(1, std::memory_order_relaxed);
        return SendResult{};
      },
      unpaced);
  const int64_t refused = pushAlerts(state, queue);
  state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_AlertQueuePushBusySender);

void BM_HtmlAlertText(benchmark::State& state) {
  std::string message;
  while (message.size() < static_cast<size_t>(state.range(0))) message += "Ab_*\xC3\xA9 ";
  for (auto _ : state) {
    std::string text = orvanta::telegram::HtmlAlertText(3, "core_sw1", "proc[1]", message);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HtmlAlertText)->Arg(120)->Arg(16 * 1024);

}  // namespace
