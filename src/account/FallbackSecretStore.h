#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "account/SecretStore.h"

namespace talvo {

// A credential store whose calls may block (D-Bus to a keyring that may ask the user to unlock
// it, a file on a slow disk). Called from one worker thread only.
class BlockingSecretStore {
  public:
    virtual ~BlockingSecretStore() = default;
    virtual Expected<std::optional<std::string>> read(const std::string& key) = 0;
    virtual Expected<Done> write(const std::string& key, const std::string& value) = 0;
    virtual Expected<Done> erase(const std::string& key) = 0;
};

// Secrets in the preferred store (the desktop keyring) whenever it answers, else in the fallback
// (a file only the user can read), and never in both: a value that reaches one is removed from
// the other, so a token written to the file while the keyring was away does not outlive the
// next sign-out. The file also notes, beside a key, that its copy is newer than the keyring's
// (it wins when the keyring answers again) and that an erase has yet to reach the keyring (the
// keyring's copy is no longer a session, after a restart too); a write ends any erase still
// pending for its key. All work runs in order on a thread of its own, so the main thread never
// waits on either store.
class FallbackSecretStore final : public SecretStore {
  public:
    FallbackSecretStore(std::unique_ptr<BlockingSecretStore> preferred,
                        std::unique_ptr<BlockingSecretStore> fallback);
    // Finishes the work already asked for (a sign-out's erase must land), then stops.
    ~FallbackSecretStore() override;
    FallbackSecretStore(const FallbackSecretStore&) = delete;
    FallbackSecretStore& operator=(const FallbackSecretStore&) = delete;

    Task<Expected<std::optional<std::string>>> read(std::string key) override;
    Task<Expected<Done>> write(std::string key, std::string value) override;
    Task<Expected<Done>> erase(std::string key) override;

  private:
    // Worker thread only.
    Expected<std::optional<std::string>> readNow(const std::string& key);
    Expected<Done> writeNow(const std::string& key, const std::string& value);
    Expected<Done> eraseNow(const std::string& key);
    // Removes from the preferred store what could not be removed while it was away.
    void settleStrays();
    void noteWhere(bool preferred);

    template <class T>
    Task<T> onWorker(std::function<T()> job);
    void run();

    std::unique_ptr<BlockingSecretStore> preferred_;
    std::unique_ptr<BlockingSecretStore> fallback_;
    std::set<std::string> strayInPreferred_;
    std::optional<bool> usingPreferred_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace talvo
