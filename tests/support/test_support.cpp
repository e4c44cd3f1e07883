/*
 * Provides process, file and socket helpers for tests that drive the collector binary. Process
 * forks and execs it with a chosen environment, working directory, open-file limit and
 * standard-error arrangement, capturing output in files in that directory. Tests poll those files
 * and the exit status, and the destructor kills the child and turns any sanitizer report into a
 * test failure. The socket helpers all work on 127.0.0.1.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvanta::testing {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

uint16_t FreePort() {
  // A port free for TCP and UDP at once, so either listener can take it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port zero makes the kernel choose one, read back with getsockname; the UDP bind then tries
    // that same number on any address.
    bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = addr;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    close(udp);
    // Both sockets are closed before returning, so the port is free only at that moment and
    // another process may still take it.
    close(tcp);
    if (ok) return ntohs(addr.sin_port);
  }
  throw std::runtime_error("no free port");
}

Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::string& dir,
                 StderrTo stderrTo, int openFileLimit)
    : outPath_(dir + "/stdout.txt"), errPath_(dir + "/stderr.txt") {
  // Emptied before the child starts, so that a wait for its output never
  // reads what an earlier process left in the same directory.
  WriteFile(outPath_, "");
  WriteFile(errPath_, "");
  int fullPipe[2] = {-1, -1};
  if (stderrTo == StderrTo::kFullPipe) {
    // The smallest pipe, filled before the child starts: its first write
    // to standard error would block for good.
    if (pipe2(fullPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    fcntl(fullPipe[1], F_SETPIPE_SZ, 4096);
    fcntl(fullPipe[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (write(fullPipe[1], filler.data(), filler.size()) > 0) {
    }
    // Blocking again before the fork, so the child's writes to this pipe wait rather than fail.
    fcntl(fullPipe[1], F_SETFL, 0);
  }
  pid_ = fork();
  if (pid_ == 0) {
    if (openFileLimit > 0) {
      rlimit limit{static_cast<rlim_t>(openFileLimit), static_cast<rlim_t>(openFileLimit)};
      // Soft and hard limits are both set, so the child cannot raise them; exit status 127 marks
      // any setup failure in the child.
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    signal(SIGPIPE, SIG_DFL);  // as a service starts, whatever this runner ignores
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    close(out);
    if (stderrTo == StderrTo::kFile) {
      int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      close(err);
    } else if (stderrTo == StderrTo::kFullPipe) {
      dup2(fullPipe[1], 2);  // the copy is not close-on-exec
    } else if (stderrTo == StderrTo::kPipeWithoutReader) {
      // The read end is closed at once, so a write to standard error meets a pipe without readers
      // and, with SIGPIPE at its default, raises SIGPIPE.
      int ends[2];
      if (pipe(ends) != 0) _exit(127);
      close(ends[0]);
      dup2(ends[1], 2);
      close(ends[1]);
    } else {
      // Any other choice leaves the child with descriptor 2 closed.
      close(2);
    }
    // The child sees only PATH, TZ, the sanitizer options and `env`, which is appended after them.
    std::vector<std::string> envStrings;
    if (const char* path = getenv("PATH")) envStrings.push_back(std::string("PATH=") + path);
    // The sanitizers' settings reach the collector too.
    for (const char* name : {"TZ", "TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = getenv(name)) envStrings.push_back(std::string(name) + "=" + value);
    }
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);
    // execve does no PATH search, so argv[0] must be a path to the program.
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  // The parent keeps the read end open but never reads it, so the pipe stays full while a reader
  // exists and the child's writes block instead of failing.
  if (fullPipe[1] >= 0) close(fullPipe[1]);
  fullPipeReader_ = fullPipe[0];
}

// Only reports written to the stderr file are found, so the sanitizer check applies to
// StderrTo::kFile alone.
Process::~Process() {
  Kill();
  if (fullPipeReader_ >= 0) close(fullPipeReader_);
  // A sanitizer finding in the collector fails the test that ran it.
  std::string err = Stderr();
  for (std::string_view report : {"WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:",
                                  "runtime error:", "ERROR: LeakSanitizer:"}) {
    size_t at = err.find(report);
    if (at != std::string::npos) ADD_FAILURE() << "the collector reported:\n" << err.substr(at);
  }
}

void Process::Kill() {
  // status_ stays -1 until the child is reaped; a kill records 128 + SIGKILL, i.e. 137, as a shell
  // would.
  if (pid_ > 0 && status_ == -1) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = 128 + SIGKILL;
  }
}

void Process::Signal(int sig) {
  if (pid_ > 0 && status_ == -1) kill(pid_, sig);
}

std::string Process::Stdout() const { return ReadFile(outPath_); }
std::string Process::Stderr() const { return ReadFile(errPath_); }

bool Process::WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitFor([&] { return Stderr().find(text) != std::string::npos; }, timeout);
}

// A normal exit gives its code and a signal gives 128 plus its number, e.g. 143 for SIGTERM; -1
// means still running at the timeout. The status is cached, so later calls return it at once.
int Process::WaitExit(std::chrono::milliseconds timeout) {
  if (status_ != -1) return status_;
  bool exited = WaitFor(
      [&] {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      timeout);
  return exited ? status_ : -1;
}

// The value of the ORVANTA_BINARY macro given at build time.
std::string OrvantaBinary() { return ORVANTA_BINARY; }

// Best effort: errors from socket and sendto are ignored.
void SendUdp(uint16_t port, std::string_view datagram) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
}

// Returns a connected descriptor the caller must close, or -1.
int ConnectTcp(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Polls in 50 ms slices until the deadline; data read is discarded, and true means recv saw end of
// stream or an error.
bool WaitPeerClosed(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }
  return false;
}

// Unlike Process, execvp searches PATH and the child keeps this process's environment and
// descriptors; 127 also comes back when the exec failed, and -1 when a signal ended the command.
int RunCommand(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);
    execvp(argp[0], argp.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace orvanta::testing
