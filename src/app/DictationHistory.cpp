#include "app/DictationHistory.h"

#include "audio/RecordingSession.h"
#include "audio/WavEncoder.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("History");

}  // namespace

DictationHistory::DictationHistory(MainQueue& queue, const Clock& wallClock,
                                   Preferences& preferences, std::unique_ptr<HistoryStore> store)
    : queue_(queue), wallClock_(wallClock), preferences_(preferences), store_(std::move(store)) {
    if (const std::optional<std::string> name = preferences_.data(kHistoryRetentionPreference)) {
        if (const std::optional<HistoryRetention> chosen = historyRetentionFromName(*name)) {
            retention_ = *chosen;
        } else {
            kLog.error("unknown history retention in the preferences: %{public}s", *name);
        }
    }
    expire();
    expiryTimer_ = queue_.scheduleRepeating(kExpiryIntervalSeconds, [this] { expire(); });
}

DictationHistory::~DictationHistory() = default;

void DictationHistory::setRetention(HistoryRetention retention) {
    retention_ = retention;
    preferences_.setData(kHistoryRetentionPreference, std::string(historyRetentionName(retention)));
    kLog.notice("history kept for: %{public}s", historyRetentionLabel(retention));
    expire();
}

std::size_t DictationHistory::removedBy(HistoryRetention retention) const {
    const std::optional<double> age = historyRetentionSeconds(retention);
    if (!age) {
        return 0;
    }
    const double oldest = wallClock_.now() - *age;
    std::size_t removed = 0;
    for (const HistoryEntry& entry : entries()) {
        removed += *age <= 0 || entry.createdAt < oldest ? 1 : 0;
    }
    return removed;
}

DictationHistory::Recorded DictationHistory::record(HistoryEntry entry,
                                                    std::span<const float> samples) {
    if (!keeps()) {
        return {};
    }
    if (entry.createdAt <= 0) {
        entry.createdAt = wallClock_.now();
    }
    std::optional<std::vector<std::uint8_t>> wav;
    if (!samples.empty()) {
        Expected<std::vector<std::uint8_t>> encoded =
            encodeWAV(samples, static_cast<std::int64_t>(RecordingSession::kSampleRate));
        if (encoded) {
            wav = std::move(*encoded);
        }
    }
    Recorded recorded;
    recorded.entry = store_->add(std::move(entry), wav ? &*wav : nullptr);
    recorded.recordingKept = recorded.entry && recorded.entry->audioKept();
    if (recorded.entry) {
        kLog.info("history: entry %ld written (%{public}s, recording kept=%{bool}d)",
                  static_cast<long>(recorded.entry->id),
                  historyOutcomeName(recorded.entry->outcome), recorded.recordingKept);
        // The limits hold after every write, not only at the next hour.
        store_->expire(wallClock_.now(), historyRetentionSeconds(retention_));
        changed.emit();
    }
    return recorded;
}

std::vector<HistoryEntry> DictationHistory::entries(std::size_t limit) const {
    return store_ ? store_->newest(limit) : std::vector<HistoryEntry>{};
}

std::optional<HistoryEntry> DictationHistory::find(std::int64_t id) const {
    return store_ ? store_->find(id) : std::nullopt;
}

std::optional<HistoryEntry> DictationHistory::newestWithText() const {
    for (const HistoryEntry& entry : entries()) {
        if (!entry.text().empty()) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<float>> DictationHistory::recording(std::int64_t id) const {
    const std::optional<std::vector<std::uint8_t>> wav =
        store_ ? store_->recording(id) : std::nullopt;
    if (!wav) {
        return std::nullopt;
    }
    Expected<std::vector<float>> samples =
        decodeWAV(*wav, static_cast<std::int64_t>(RecordingSession::kSampleRate));
    if (!samples) {
        kLog.error("the recording of entry %ld cannot be read: %{public}s", static_cast<long>(id),
                   samples.error().description);
        return std::nullopt;
    }
    return std::move(*samples);
}

bool DictationHistory::completeRetry(std::int64_t id, const std::string& transcript,
                                     const std::optional<std::string>& finalText) {
    const bool done = store_ && store_->completeRetry(id, transcript, finalText);
    if (done) {
        changed.emit();
    }
    return done;
}

bool DictationHistory::remove(std::int64_t id) {
    const bool removed = store_ && store_->remove(id);
    if (removed) {
        changed.emit();
    }
    return removed;
}

void DictationHistory::clear() {
    if (store_) {
        store_->clear();
        kLog.notice("history cleared");
        changed.emit();
    }
}

void DictationHistory::expire() {
    if (!store_ || !store_->isOpen()) {
        return;
    }
    const std::size_t gone = store_->expire(wallClock_.now(), historyRetentionSeconds(retention_));
    if (gone > 0) {
        kLog.info("history: %ld entries expired", static_cast<long>(gone));
        changed.emit();
    }
}

}  // namespace talvo
