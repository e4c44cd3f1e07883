#include "syslog/server.h"

#include "common/logger.h"
#include "storage/toon_storage.h"

namespace orvanta::syslog {

Server::Server(const config::Config& config, storage::ToonStorage* storage,
               telegram::Notifier* notifier)
    : config_(config), storage_(storage) {
  if (notifier != nullptr) alerts_ = std::make_unique<telegram::AlertQueue>(notifier);
  if (storage != nullptr) {
    AlertRouter::Send send = [this](telegram::Alert alert) {
      return alerts_ != nullptr && alerts_->Push(std::move(alert));
    };
    router_ = std::make_unique<AlertRouter>(storage, config.TelegramToken, std::move(send));
  }
}

void Server::SetOnLog(OnLog onLog) { onLog_ = std::move(onLog); }

Status Server::Start() {
  const bool udp = config_.SyslogProtocol == "udp";
  auto receiver = Receiver::Listen(udp, config_.SyslogPort);
  if (!receiver.ok()) return receiver.status();
  receiver_ = std::move(receiver).value();
  receiver_->Start([this](SyslogParts* parts) {
    std::lock_guard<std::mutex> intake(intakeMu_);
    handleLog(*parts);
  });
  Logf("Syslog server listening on {}:{}", config_.SyslogProtocol, config_.SyslogPort);
  return Status();
}

void Server::handleLog(const SyslogParts& parts) {
  // Aliases that cannot be read apply none until the file is mended.
  static const AliasMap kNoAliases;
  std::shared_ptr<const AliasMap> aliases;
  if (storage_ != nullptr) {
    if (auto snapshot = storage_->AliasesSnapshot(); snapshot.ok()) aliases = *snapshot;
  }
  Normalize(parts, aliases ? *aliases : kNoAliases, &entry_);
  if (entry_.Message.empty()) {
    Logf("Received log with empty message. Available keys: {}", FormatList(parts.Keys()));
  }
  if (storage_ != nullptr) storage_->Save(entry_);
  if (onLog_) onLog_(entry_);
  if (router_) router_->Route(entry_);
}

}  // namespace orvanta::syslog
