// Clang's thread-safety attributes, so that the compiler checks which lock
// guards which data (the Clang build of ./test.sh compiles with
// -Wthread-safety -Werror). Under other compilers they expand to nothing.
//
//   Mutex mu_;
//   int count_ GUARDED_BY(mu_);
//   void bumpLocked() REQUIRES(mu_);
#pragma once

#if defined(__clang__)
#define ORVANTA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORVANTA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ORVANTA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ORVANTA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ORVANTA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ORVANTA_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ORVANTA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ORVANTA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ORVANTA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ORVANTA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ORVANTA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ORVANTA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ORVANTA_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) ORVANTA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ORVANTA_THREAD_ANNOTATION(no_thread_safety_analysis)
