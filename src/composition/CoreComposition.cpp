/*
 * Builds the services that last the whole run and the controller over them. The constructor makes
 * what needs no controller; start() hands those services to makeAppComponents, whose factories go
 * to the delegate. `concrete_` is how the accessors reach objects otherwise held behind
 * interfaces, so commandStore() and the accessors that go through `concrete_`, `delegate_` or
 * `vocabulary_` need start() first.
 */
#include "composition/CoreComposition.h"

#include "account/AuthManager.h"
#include "commands/CommandStore.h"
#include "net/ServiceURL.h"
#include "platform/linux/LinuxSecretStore.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("App");

}  // namespace

// Members are made in the order the header declares them, and the arguments rely on it: `account_`
// takes the secret store, `commandTable_` the account, `history_` the preferences. The queue and
// the configuration are kept as references, so both must outlive this object.
CoreComposition::CoreComposition(MainQueue& queue, const Environment& environment,
                                 const ServiceConfiguration& configuration, Injection injection)
    : queue_(queue),
      system_(queue),
      secrets_(makeLinuxSecretStore(dataDirectory(environment))),
      account_(queue, wallClock_, *secrets_,
               injection.browser ? *injection.browser : static_cast<WebAuthSession&>(system_),
               configuration),
      commandTable_(account_),
      injector_(queue, injection.clipboard ? *injection.clipboard : system_,
                injection.keystrokes ? *injection.keystrokes : system_),
      preferences_(configDirectory(environment) / "preferences.json"),
      history_(queue, wallClock_, preferences_,
               std::make_unique<HistoryStore>(dataDirectory(environment) / "history")),
      configuration_(configuration) {
    // Checked when loaded, so both parse; what a URL may carry of a password stays out of the
    // log.
    kLog.notice("backend %{public}s, account service %{public}s",
                parseServiceURL(configuration.backendURL)->forLog(),
                parseServiceURL(configuration.hostedServiceURL)->forLog());
}

void CoreComposition::start(PlatformAdapters adapters) {
    dictationText_.setSpokenPunctuation(
        preferences_.boolean(DictationText::kSpokenPunctuationPreference));
    SharedServices services{account_,  commandTable_,  preferences_, injector_,      appInfo_,
                            &history_, configuration_, &concrete_,   &dictationText_};
    PlatformWords words = adapters.words;
    AppComponents components = makeAppComponents(queue_, wallClock_, adapters, services);
    makeCommandStore_ = std::move(components.makeCommandStore);
    // Hands over the store commandStore() made early, if there is one, so that the windows and the
    // controller share it; the move leaves `madeCommandStore_` empty.
    components.makeCommandStore = [this](Account& auth) {
        return madeCommandStore_ ? std::move(madeCommandStore_) : makeCommandStore_(auth);
    };
    delegate_ = std::make_unique<AppDelegate>(
        AppEnvironment{queue_, wallClock_, didBecomeActive, std::move(words)},
        std::move(components), activity_);
    vocabulary_ = std::make_unique<VocabularyStore>(queue_, auth(), vocabularyTable_, preferences_);
    // An entry given up is the one sync failure the user hears of: it is not retried.
    vocabulary_->setNoticeHandler([this, &alerts = adapters.alerts](const std::string& text) {
        spawn(queue_, alerts.runModal({text, "", Alert::Style::warning}));
    });
    // Built once per change of the list, not at each dictation.
    vocabularyShown_ =
        vocabulary_->entries().observe([this](const std::vector<VocabularyEntry>& entries) {
            dictationText_.setVocabulary(entries);
        });
    // Posted, not called, so the caller can finish its wiring after start() returns.
    queue_.post([this] { delegate_->applicationDidFinishLaunching(); });
    account_.start();
}

CommandStore& CoreComposition::commandStore() {
    // Tests `concrete_`, as `madeCommandStore_` is empty again once the controller has taken the
    // store. The factory must set this pointer, since the return below dereferences it.
    if (concrete_.commandStore == nullptr) {
        madeCommandStore_ = makeCommandStore_(auth());
    }
    return *concrete_.commandStore;
}

}  // namespace talvo
