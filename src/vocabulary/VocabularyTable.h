#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/ChangeChannel.h"
#include "runtime/Error.h"
#include "runtime/Task.h"
#include "runtime/Uuid.h"

namespace talvo {

// One entry of the user's vocabulary: a word or phrase to favour, or a phrase and what it
// becomes.
struct VocabularyEntry {
    enum class Kind { word = 1, replacement };
    Uuid id;
    Kind kind = Kind::word;
    std::string phrase;
    std::string replacement;  // empty for a word
    // When the service last wrote it, in its own words; none for an entry it does not have yet.
    std::optional<std::string> updatedAt;

    friend bool operator==(const VocabularyEntry&, const VocabularyEntry&) = default;
};

// The account's "vocabulary" table and its change feed. Main thread only.
class VocabularyTable {
  public:
    // A failure the service will answer the same way however often it is asked.
    static constexpr const char* kRefusedDomain = "VocabularyRefused";
    // The most rows one request writes.
    static constexpr std::size_t kRowsPerRequest = 500;

    virtual ~VocabularyTable() = default;
    virtual Task<Expected<std::vector<VocabularyEntry>>> select(Uuid userId) = 0;
    // Inserts the rows or replaces those with their ids, all in one request.
    virtual Task<Expected<Done>> upsert(Uuid userId, std::vector<VocabularyEntry> rows) = 0;
    virtual Task<Expected<Done>> remove(Uuid id) = 0;
    virtual std::unique_ptr<ChangeChannel> channel(std::string name, std::string filter) = 0;
};

}  // namespace talvo
