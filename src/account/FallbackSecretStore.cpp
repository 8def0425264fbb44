#include "account/FallbackSecretStore.h"

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Auth");

// Beside a key in the file: that the file's copy is newer than the keyring's, and that a
// sign-out has yet to reach the keyring. Both outlive a restart.
std::string currentMarker(const std::string& key) {
    return key + "#current";
}
std::string erasedMarker(const std::string& key) {
    return key + "#erased";
}
constexpr const char* kFileIsCurrent = "file";
constexpr const char* kKeyringToErase = "keyring";

}  // namespace

FallbackSecretStore::FallbackSecretStore(std::unique_ptr<BlockingSecretStore> preferred,
                                         std::unique_ptr<BlockingSecretStore> fallback)
    : preferred_(std::move(preferred)), fallback_(std::move(fallback)) {
    worker_ = std::thread([this] { run(); });
}

FallbackSecretStore::~FallbackSecretStore() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void FallbackSecretStore::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

template <class T>
Task<T> FallbackSecretStore::onWorker(std::function<T()> job) {
    // The awaiter is named: GCC 12 destroys a temporary in a co_await expression twice.
    auto done = suspendUntil<T>([this, job = std::move(job)](Continuation<T> continuation) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([job, continuation] { continuation.resume(job()); });
        }
        wake_.notify_one();
    });
    T result = co_await done;
    co_return result;
}

Task<Expected<std::optional<std::string>>> FallbackSecretStore::read(std::string key) {
    return onWorker<Expected<std::optional<std::string>>>(
        [this, key = std::move(key)] { return readNow(key); });
}

Task<Expected<Done>> FallbackSecretStore::write(std::string key, std::string value) {
    return onWorker<Expected<Done>>(
        [this, key = std::move(key), value = std::move(value)] { return writeNow(key, value); });
}

Task<Expected<Done>> FallbackSecretStore::erase(std::string key) {
    return onWorker<Expected<Done>>([this, key = std::move(key)] { return eraseNow(key); });
}

void FallbackSecretStore::noteWhere(bool preferred) {
    if (usingPreferred_ == preferred) {
        return;
    }
    usingPreferred_ = preferred;
    if (preferred) {
        kLog.info("sessions are kept in the desktop keyring");
    } else {
        kLog.notice(
            "the desktop keyring did not answer; keeping the session in a file readable "
            "only by you until it does");
    }
}

void FallbackSecretStore::settleStrays() {
    for (auto key = strayInPreferred_.begin(); key != strayInPreferred_.end();) {
        if (preferred_->erase(*key)) {
            fallback_->erase(erasedMarker(*key));
            key = strayInPreferred_.erase(key);
        } else {
            key = std::next(key);
        }
    }
}

Expected<std::optional<std::string>> FallbackSecretStore::readNow(const std::string& key) {
    Expected<std::optional<std::string>> preferred = preferred_->read(key);
    if (!preferred) {
        noteWhere(false);
        return fallback_->read(key);
    }
    noteWhere(true);
    settleStrays();
    // Signed out while the keyring was away, perhaps in an earlier run: its copy is no session.
    if (const auto erased = fallback_->read(erasedMarker(key)); erased && erased->has_value()) {
        if (preferred_->erase(key)) {
            fallback_->erase(erasedMarker(key));
        }
        preferred = std::optional<std::string>();
    }
    Expected<std::optional<std::string>> fallback = fallback_->read(key);
    if (!fallback || !fallback->has_value()) {
        return preferred;
    }
    const auto marker = fallback_->read(currentMarker(key));
    const bool fileIsNewer = marker && *marker == std::optional<std::string>(kFileIsCurrent);
    if (preferred->has_value() && !fileIsNewer) {
        // A copy left in the file after the keyring took a newer one.
        fallback_->erase(key);
        return preferred;
    }
    // Kept in the file while the keyring was away: it moves into the keyring now.
    if (preferred_->write(key, **fallback)) {
        fallback_->erase(key);
        fallback_->erase(currentMarker(key));
    }
    return fallback;
}

Expected<Done> FallbackSecretStore::writeNow(const std::string& key, const std::string& value) {
    // A new session: no sign-out still to be carried to the keyring concerns it.
    strayInPreferred_.erase(key);
    fallback_->erase(erasedMarker(key));
    if (preferred_->write(key, value)) {
        noteWhere(true);
        settleStrays();
        fallback_->erase(currentMarker(key));
        if (Expected<Done> erased = fallback_->erase(key); !erased) {
            kLog.error("an older copy of a secret could not be removed from its file: %{public}s",
                       erased.error().description);
        }
        return Done{};
    }
    noteWhere(false);
    // Marked first: a copy in the file without its mark loses to the keyring's.
    if (Expected<Done> marked = fallback_->write(currentMarker(key), kFileIsCurrent); !marked) {
        return marked;
    }
    return fallback_->write(key, value);
}

Expected<Done> FallbackSecretStore::eraseNow(const std::string& key) {
    Expected<Done> fromFile = fallback_->erase(key);
    fallback_->erase(currentMarker(key));
    if (Expected<Done> fromKeyring = preferred_->erase(key); !fromKeyring) {
        // Gone from the file at least; the keyring's copy goes when the keyring answers again,
        // in this run or a later one.
        strayInPreferred_.insert(key);
        if (Expected<Done> noted = fallback_->write(erasedMarker(key), kKeyringToErase); !noted) {
            kLog.error("a sign-out could not be noted for the keyring: %{public}s",
                       noted.error().description);
        }
    } else {
        noteWhere(true);
        strayInPreferred_.erase(key);
        fallback_->erase(erasedMarker(key));
    }
    return fromFile;
}

}  // namespace talvo
