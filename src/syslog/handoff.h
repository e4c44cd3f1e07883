// HandOff: the unbuffered queue between the receiving threads and the one
// intake loop. A producer's Put returns only once the consumer has taken the
// item, so at most one message is ever in flight, and producers are paced by
// the intake loop.
//
// Taking swaps the producer's parts with the consumer's, so both sides keep
// reusing their strings without allocating. Thread-safe: any number of
// producers, exactly one consumer.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

namespace orvanta::syslog {

template <typename T>
class HandOff {
 public:
  HandOff() = default;
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  // Blocks until the consumer has swapped `*item` out.
  void Put(T* item) {
    std::lock_guard<std::mutex> one(producerMu_);  // one item in flight
    slot_.store(item, std::memory_order_release);
    slot_.notify_one();
    waitWhile(item);
  }

  // Blocks until a producer puts an item; swaps it with `*out`.
  void Take(T* out) {
    waitWhile(nullptr);
    T* item = slot_.load(std::memory_order_acquire);
    using std::swap;
    swap(*out, *item);
    slot_.store(nullptr, std::memory_order_release);
    slot_.notify_one();
  }

 private:
  // Spins briefly before sleeping: at high rates the other side usually
  // answers within a few hundred nanoseconds, and a sleep costs microseconds.
  void waitWhile(T* value) {
    for (int i = 0; i < kSpins; ++i) {
      if (slot_.load(std::memory_order_acquire) != value) return;
      cpuRelax();
    }
    while (slot_.load(std::memory_order_acquire) == value) slot_.wait(value);
  }

  static void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  static constexpr int kSpins = 2000;

  std::mutex producerMu_;
  std::atomic<T*> slot_{nullptr};
};

}  // namespace orvanta::syslog
