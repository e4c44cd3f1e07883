/*
 * Tests the codes and messages of Status and StatusOr, then ReadWholeFile and ResolvePort, whose
 * failures must carry the expected code and text.
 */
#include "common/status.h"

#include <gtest/gtest.h>

#include <string>

#include "common/files.h"
#include "common/net.h"
#include "support/test_support.h"

namespace orvanta {
namespace {

TEST(Status, CodesTellFailuresApart) {
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status().code(), StatusCode::kOk);
  Status missing = Status::NotFound("rule not found");
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.IsNotFound());
  EXPECT_EQ(missing.message(), "rule not found");
  // WithMessage replaces the text but keeps the code.
  Status wrapped = missing.WithMessage("index 0: " + missing.message());
  EXPECT_TRUE(wrapped.IsNotFound());
  EXPECT_EQ(wrapped.message(), "index 0: rule not found");

  StatusOr<int> bad = Status::InvalidArgument("no");
  EXPECT_EQ(bad.code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(bad.message(), "no");
  // A StatusOr built from a value is ok, with code kOk.
  StatusOr<int> good = 7;
  EXPECT_EQ(good.code(), StatusCode::kOk);
  EXPECT_EQ(*good, 7);
}

TEST(StatusDeathTest, ValueOfAnErrorIsAFaultInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of release builds";
#else
  StatusOr<std::string> bad = Status::Unavailable("down");
  // Reaching the value of an error asserts, and the failure text names ok().
  EXPECT_DEATH((void)bad.value(), "ok\\(\\)");
  EXPECT_DEATH((void)bad->size(), "ok\\(\\)");
#endif
}

// A missing file is kNotFound, which callers treat as empty; anything else
// that stops a read is an error of its own.
TEST(ReadWholeFile, MissingFileIsNotFoundOtherFailuresAreNot) {
  testing::TempDir dir;
  // The embedded NUL checks that the read keeps every byte rather than stopping like a C string.
  testing::WriteFile(dir.File("f"), std::string("a\0b", 3));
  StatusOr<std::string> content = ReadWholeFile(dir.File("f"));
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, std::string("a\0b", 3));

  StatusOr<std::string> missing = ReadWholeFile(dir.File("none"));
  EXPECT_TRUE(missing.status().IsNotFound());
  EXPECT_EQ(missing.message(), "open " + dir.File("none") + ": no such file or directory");

  // A directory opens but cannot be read, which is kUnavailable rather than kNotFound.
  StatusOr<std::string> directory = ReadWholeFile(dir.path());
  EXPECT_EQ(directory.code(), StatusCode::kUnavailable);
  EXPECT_EQ(directory.message(), "read " + dir.path() + ": is a directory");
}

TEST(ResolvePort, NumbersAndServiceNames) {
  const struct {
    std::string port;
    const char* network;
    std::string want;  // the number, or the error text
  } kCases[] = {
      {"", "tcp", "0"},
      {"514", "udp", "514"},
      {"0065535", "tcp", "65535"},
      {"65536", "tcp", "invalid port"},
      {"99999999999999999999", "tcp", "invalid port"},
      {"http", "tcp", "80"},
      {"syslog", "udp", "514"},
      {"no-such-service", "udp", "lookup udp/no-such-service: unknown port"},
      {"-1", "tcp", "lookup tcp/-1: unknown port"},
  };
  // Empty gives 0 and leading zeros are accepted. Numbers above 65535 are invalid ports, even ones
  // too long for any integer type. Anything else, -1 included, is looked up as a service name for
  // the given network.
  for (const auto& c : kCases) {
    StatusOr<uint16_t> got = ResolvePort(c.port, c.network);
    // The port number or the error text is compared, so one list covers both outcomes.
    EXPECT_EQ(got.ok() ? std::to_string(*got) : got.message(), c.want) << c.port;
  }
}

}  // namespace
}  // namespace orvanta
