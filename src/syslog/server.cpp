#include "syslog/server.h"

#include <thread>

#include "common/logger.h"

namespace orvanta::syslog {

Server::Server(const Config& config, ToonStorage* storage, Notifier* notifier)
    : config_(config), storage_(storage), notifier_(notifier) {}

std::unique_ptr<Server> NewServer(const Config& config, ToonStorage* storage, Notifier* notifier) {
  return std::make_unique<Server>(config, storage, notifier);
}

void Server::SetOnLog(OnLog onLog) { onLog_ = std::move(onLog); }

Status Server::Start() {
  const bool udp = config_.SyslogProtocol == "udp";
  auto receiver = Receiver::Listen(udp, config_.SyslogPort);
  if (!receiver.ok()) return receiver.status();
  receiver_ = std::move(receiver).value();
  receiver_->Start([this](SyslogParts* parts) { handOff_.Put(parts); });
  Logf("Syslog server listening on {}:{}", config_.SyslogProtocol, config_.SyslogPort);
  std::thread([this] { intakeLoop(); }).detach();
  return Status();
}

void Server::intakeLoop() {
  SyslogParts parts;
  while (true) {
    handOff_.Take(&parts);
    handleLog(parts);
  }
}

void Server::handleLog(const SyslogParts& parts) {
  LogEntry entry;
  entry.Message = parts.content.empty() ? parts.message : parts.content;
  entry.Hostname = parts.hostname;
  entry.Tag = parts.tag;
  entry.Facility = parts.facility;
  entry.Severity = parts.severity;
  if (onLog_) onLog_(entry);
}

}  // namespace orvanta::syslog
