#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryEntry.h"

struct sqlite3;

namespace talvo {

// How much the history keeps at most.
struct HistoryLimits {
    std::size_t entries = 1000;
    std::int64_t audioBytes = std::int64_t{200} << 20;
};

// The dictation history on disk, never sent anywhere: an SQLite database in the user's data
// folder (the folder 0700, the database 0600) and, beside it, the recordings of failed
// dictations as WAV files (0600), each named after its entry. At most the limits' entries and
// bytes of recordings are kept, the oldest going first. A damaged database is set aside, with its
// journals and recordings, and a fresh one started; one out of reach for now (busy, read-only,
// the disk full) is left alone and nothing is kept this time. Deleted text is overwritten on
// disk. Not thread-safe: one thread uses it.
class HistoryStore {
  public:
    static constexpr std::size_t kMaxEntries = HistoryLimits{}.entries;
    static constexpr std::int64_t kMaxAudioBytes = HistoryLimits{}.audioBytes;
    static constexpr const char* kDatabaseName = "history.sqlite3";
    static constexpr const char* kRecordingsName = "recordings";

    enum class Access { readWrite = 1, readOnly };
    using Limits = HistoryLimits;

    // Opens the history in `folder`, which it makes when writing. Read only, a missing or damaged
    // history is left as it is and reads as empty.
    explicit HistoryStore(std::filesystem::path folder, Access access = Access::readWrite,
                          Limits limits = {});
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    bool isOpen() const { return database_ != nullptr; }

    // Adds `entry` (the store gives its id), with the recording `wav` when given. The entry as
    // stored, `audioBytes` zero when the recording could not be kept; none when nothing could be
    // written (the disk is full, the database refused it).
    std::optional<HistoryEntry> add(HistoryEntry entry,
                                    const std::vector<std::uint8_t>* wav = nullptr);
    // The newest entries first, at most `limit`.
    std::vector<HistoryEntry> newest(std::size_t limit = kMaxEntries) const;
    std::optional<HistoryEntry> find(std::int64_t id) const;
    // The recording kept with entry `id`.
    std::optional<std::vector<std::uint8_t>> recording(std::int64_t id) const;
    // What a retry of entry `id` got: its outcome becomes `retried` and its recording goes.
    bool completeRetry(std::int64_t id, const std::string& transcript,
                       const std::optional<std::string>& finalText);
    bool remove(std::int64_t id);
    void clear();
    // Removes the entries older than `maxAgeSeconds` before `now` (all of them at zero; none by
    // age without a limit), then the oldest beyond the entries' limit, then the oldest recordings
    // beyond theirs, and any recording no entry names. How many entries went.
    std::size_t expire(double now, std::optional<double> maxAgeSeconds);

    std::size_t count() const;
    std::int64_t audioBytes() const;
    const std::filesystem::path& folder() const { return folder_; }

  private:
    enum class Opened { open = 1, damaged, unavailable };
    Opened openDatabase(Access access);
    // Whether the damaged database went out of the way.
    bool setAside(const std::string& why);
    // What damaged histories were set aside before `before` (all of them without).
    void removeSetAside(std::optional<double> before);
    bool removeEntry(std::int64_t id);
    void checkpoint();
    std::filesystem::path recordingPath(std::int64_t id) const;
    void forgetRecording(std::int64_t id);
    bool execute(const char* sql);

    std::filesystem::path folder_;
    Limits limits_;
    sqlite3* database_ = nullptr;
};

}  // namespace talvo
