/*
 * Declares the command table that is backed by the hosted service: row requests go through a data
 * client built on the service, and change channels through the service itself.
 */
#pragma once

#include "account/HostedDataClient.h"
#include "account/HostedServiceClient.h"
#include "commands/CommandRowJson.h"
#include "commands/CommandTable.h"

namespace talvo {

// The "commands" table of the hosted service, spoken through its data API and change feed.
class HostedCommandTable final : public CommandTable {
  public:
    explicit HostedCommandTable(HostedServiceClient& service) : service_(service), data_(service) {}

    Task<Expected<std::vector<CommandRow>>> select(Uuid userId) override;
    Task<Expected<Done>> insert(std::vector<CommandRow> rows) override;
    Task<Expected<Done>> upsert(CommandRow row) override;
    Task<Expected<UpdateResult>> update(Uuid id, CommandChanges changes,
                                        std::optional<std::string> madeAt) override;
    Task<Expected<Done>> remove(Uuid id) override;
    std::unique_ptr<ChangeChannel> channel(std::string name, std::string filter) override;

  private:
    // Held by reference and used again for each channel, so the service must outlive this table.
    HostedServiceClient& service_;
    HostedDataClient data_;
};

}  // namespace talvo
