#pragma once

#include "account/HostedDataClient.h"
#include "account/HostedServiceClient.h"
#include "vocabulary/VocabularyTable.h"

namespace talvo {

// The "vocabulary" table of the hosted service, spoken through its data API and change feed.
class HostedVocabularyTable final : public VocabularyTable {
  public:
    // The rows one read asks for: what hosted services answer at most by default.
    static constexpr std::size_t kRowsPerPage = 1000;

    explicit HostedVocabularyTable(HostedServiceClient& service)
        : service_(service), data_(service) {}

    Task<Expected<std::vector<VocabularyEntry>>> select(Uuid userId) override;
    Task<Expected<Done>> upsert(Uuid userId, std::vector<VocabularyEntry> rows) override;
    Task<Expected<Done>> remove(Uuid id) override;
    std::unique_ptr<ChangeChannel> channel(std::string name, std::string filter) override;

  private:
    HostedServiceClient& service_;
    HostedDataClient data_;
};

// The rows of a select, read strictly: none when any row is not one.
std::optional<std::vector<VocabularyEntry>> decodeVocabularyRows(const std::string& body);

}  // namespace talvo
