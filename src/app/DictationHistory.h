#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "commands/Preferences.h"
#include "history/HistoryStore.h"
#include "runtime/Clock.h"
#include "runtime/MainQueue.h"
#include "runtime/Observable.h"

namespace talvo {

// The history of dictations as Talvo uses it: what each dictation leaves there, the retention the
// user chose (kept in the preferences), expiry at start-up and every hour, and a signal whenever
// the entries change. With the retention off nothing is written, recordings included. Main thread
// only.
class DictationHistory {
  public:
    static constexpr double kExpiryIntervalSeconds = 60 * 60;

    // `store` is none where the history has no place on disk: nothing is then kept.
    DictationHistory(MainQueue& queue, const Clock& wallClock, Preferences& preferences,
                     std::unique_ptr<HistoryStore> store);
    ~DictationHistory();
    DictationHistory(const DictationHistory&) = delete;
    DictationHistory& operator=(const DictationHistory&) = delete;

    HistoryRetention retention() const { return retention_; }
    // Kept in the preferences; what it no longer keeps goes at once.
    void setRetention(HistoryRetention retention);
    // How many dictations `retention` would remove now, by their age (all of them for off).
    std::size_t removedBy(HistoryRetention retention) const;
    // Whether dictations are written.
    bool keeps() const { return retention_ != HistoryRetention::off && store_ && store_->isOpen(); }

    struct Recorded {
        // The entry as written; none when nothing was written (the retention is off, or the disk
        // refused it).
        std::optional<HistoryEntry> entry;
        bool recordingKept = false;
    };
    // Writes one dictation, stamped now, with its recording when `samples` are given (a failed
    // transcription, to be retried).
    Recorded record(HistoryEntry entry, std::span<const float> samples = {});

    // The newest first.
    std::vector<HistoryEntry> entries(std::size_t limit = HistoryStore::kMaxEntries) const;
    std::optional<HistoryEntry> find(std::int64_t id) const;
    // The newest entry with text to paste.
    std::optional<HistoryEntry> newestWithText() const;
    // The recording kept with entry `id`, as samples.
    std::optional<std::vector<float>> recording(std::int64_t id) const;
    bool completeRetry(std::int64_t id, const std::string& transcript,
                       const std::optional<std::string>& finalText);
    bool remove(std::int64_t id);
    void clear();
    // Removes what the retention and the limits no longer keep.
    void expire();

    // Told after every change of the entries.
    Signal<> changed;

  private:
    MainQueue& queue_;
    const Clock& wallClock_;
    Preferences& preferences_;
    std::unique_ptr<HistoryStore> store_;
    HistoryRetention retention_ = kDefaultHistoryRetention;
    std::optional<RepeatingTimer> expiryTimer_;
};

}  // namespace talvo
