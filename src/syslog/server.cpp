#include "syslog/server.h"

#include "common/logger.h"
#include "storage/toon_storage.h"

namespace orvanta::syslog {

Server::Server(const Config& config, ToonStorage* storage, Notifier* notifier)
    : config_(config), storage_(storage), aliases_(std::make_shared<const AliasMap>()) {
  if (notifier != nullptr) alerts_ = std::make_unique<AlertQueue>(notifier);
  if (storage != nullptr) {
    AlertRouter::Send send = [this](Alert alert) {
      return alerts_ != nullptr && alerts_->Push(std::move(alert));
    };
    router_ = std::make_unique<AlertRouter>(storage, config.TelegramToken, std::move(send));
  }
  ReloadAliases();
}

void Server::ReloadAliases() {
  auto map = std::make_shared<AliasMap>();
  if (storage_ != nullptr) {
    auto stored = storage_->GetAliases();
    if (stored.ok()) map->insert(stored->begin(), stored->end());
  }
  aliases_.store(std::move(map));
}

std::unique_ptr<Server> NewServer(const Config& config, ToonStorage* storage, Notifier* notifier) {
  return std::make_unique<Server>(config, storage, notifier);
}

Server::~Server() {
  if (receiver_) receiver_->Stop();
}

void Server::SetOnLog(OnLog onLog) { onLog_ = std::move(onLog); }

void Server::SetOnLogs(OnLogs onLogs) { onLogs_ = std::move(onLogs); }

Status Server::Start() {
  const bool udp = config_.SyslogProtocol == "udp";
  Receiver::Options options;
  options.maxConnections = static_cast<size_t>(config_.SyslogMaxConnections);
  auto receiver = Receiver::Listen(udp, config_.SyslogPort, options);
  if (!receiver.ok()) return receiver.status();
  receiver_ = std::move(receiver).value();
  Status started = receiver_->Start([this](std::span<SyslogParts> messages) {
    std::lock_guard<std::mutex> intake(intakeMu_);
    handleLogs(messages);
  });
  if (!started.ok()) return started;
  Logf("Syslog server listening on {}:{}", config_.SyslogProtocol, config_.SyslogPort);
  return Status();
}

void Server::Stop(std::chrono::milliseconds alertGrace) {
  if (receiver_) receiver_->Stop();
  if (alerts_) alerts_->Stop(alertGrace);
}

void Server::handleLogs(std::span<const SyslogParts> messages) {
  std::shared_ptr<const AliasMap> aliases = aliases_.load();
  if (entries_.size() < messages.size()) entries_.resize(messages.size());
  const std::span<LogEntry> entries(entries_.data(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    Normalize(messages[i], *aliases, &entries[i]);
    if (entries[i].Message.empty()) {
      Logf("Received log with empty message. Available keys: {}", FormatList(messages[i].Keys()));
    }
  }
  if (storage_ != nullptr) storage_->SaveAll(entries);
  if (onLogs_) onLogs_(entries);
  for (const LogEntry& entry : entries) {
    if (onLog_ && !onLogs_) onLog_(entry);
    if (router_) router_->Route(entry);
  }
}

}  // namespace orvanta::syslog
