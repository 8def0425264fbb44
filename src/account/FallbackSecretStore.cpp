#include "account/FallbackSecretStore.h"

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Auth");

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
        key = preferred_->erase(*key) ? strayInPreferred_.erase(key) : std::next(key);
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
    Expected<std::optional<std::string>> fallback = fallback_->read(key);
    if (!fallback || !fallback->has_value()) {
        return preferred;
    }
    if (preferred->has_value()) {
        // Both hold one: the keyring's is the one written last while it answered.
        fallback_->erase(key);
        return preferred;
    }
    // Kept in the file while the keyring was away: it moves into the keyring now.
    if (preferred_->write(key, **fallback)) {
        fallback_->erase(key);
    }
    return fallback;
}

Expected<Done> FallbackSecretStore::writeNow(const std::string& key, const std::string& value) {
    if (preferred_->write(key, value)) {
        noteWhere(true);
        settleStrays();
        if (Expected<Done> erased = fallback_->erase(key); !erased) {
            kLog.error("an older copy of a secret could not be removed from its file: %{public}s",
                       erased.error().description);
        }
        return Done{};
    }
    noteWhere(false);
    return fallback_->write(key, value);
}

Expected<Done> FallbackSecretStore::eraseNow(const std::string& key) {
    Expected<Done> fromFile = fallback_->erase(key);
    if (Expected<Done> fromKeyring = preferred_->erase(key); !fromKeyring) {
        // Gone from the file at least; the keyring's copy goes when the keyring answers again.
        strayInPreferred_.insert(key);
    } else {
        noteWhere(true);
    }
    return fromFile;
}

}  // namespace talvo
