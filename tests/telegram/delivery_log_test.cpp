// DeliveryLog's count of what each mute held back.
#include "telegram/delivery_log.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::telegram {
namespace {

std::string dump(const std::vector<Suppressed>& list) {
  std::string out;
  for (const Suppressed& s : list) {
    out += s.rule + "/" + std::to_string(s.chatID) + "/" + s.muteUntil + "=" +
           std::to_string(s.matches) + ";";
  }
  return out;
}

// Each mute of a rule (its pattern, chat and mute end) counts on its own,
// the most recently counted first, and only the last kMutesKept are kept.
TEST(DeliveryLogTest, MatchesHeldBackAreCountedPerMute) {
  DeliveryLog log;
  log.CountSuppressed("link down", 42, "2026-03-08T08:00:00Z", 3);
  log.CountSuppressed("fan", 42, "2026-03-08T08:00:00Z", 1);
  log.CountSuppressed("link down", 42, "2026-03-08T08:00:00Z", 2);
  log.CountSuppressed("link down", 7, "2026-03-08T08:00:00Z", 1);   // another contact
  log.CountSuppressed("link down", 42, "2026-03-09T08:00:00Z", 4);  // muted again
  EXPECT_EQ(dump(log.SuppressedByMute()),
            "link down/42/2026-03-09T08:00:00Z=4;link down/7/2026-03-08T08:00:00Z=1;"
            "link down/42/2026-03-08T08:00:00Z=5;fan/42/2026-03-08T08:00:00Z=1;");

  for (size_t i = 0; i < kMutesKept; ++i) {
    log.CountSuppressed(std::string("r").append(std::to_string(i)), 1, "", 1);
  }
  std::vector<Suppressed> kept = log.SuppressedByMute();
  ASSERT_EQ(kept.size(), kMutesKept);
  EXPECT_EQ(kept.back().rule, "r0");
}

}  // namespace
}  // namespace orvanta::telegram
