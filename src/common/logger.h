// The one logger. Every log line of the program goes through here to
// standard error as "YYYY/MM/DD HH:MM:SS message\n" in local time.
//
// Each line is written with a single write call, so lines from different
// threads never interleave. A line that standard error does not take (it is
// closed, or a pipe nobody reads) is dropped and counted as Loss::kLogLines.
// Thread-safe.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Writes one line; a line feed is added when `message` lacks one.
void Log(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// Writes the line, then ends the process at once with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

// A list in its plain form: items separated by single spaces inside "[...]".
std::string FormatList(const std::vector<std::string>& items);

// Tests: while set, every line (with its date prefix) also goes to `sink`.
void SetLogSinkForTesting(std::function<void(std::string_view)> sink);

}  // namespace orvanta
