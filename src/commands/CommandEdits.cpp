// The queue of edits the service has not confirmed: kept with the preferences, sent in order,
// given up when refused for good, sent again later when the service cannot be reached.

#include <algorithm>

#include "commands/CommandStore.h"
#include "runtime/Json.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("CommandStore");

}  // namespace

// Queues an edit, saves the queue and starts a flush. With edits of commands A and B waiting, a
// new edit of A leaves B first and the new A last.
void CommandStore::edited(PendingEdit edit) {
    // The sequence names this one edit, where the command's id is shared by its successors.
    // `flushPending` depends on it to recognise what it sent.
    edit.sequence = nextSequence_++;
    // The newest edit of a command replaces any older one still waiting, a removal included.
    std::erase_if(pending_,
                  [&](const PendingEdit& older) { return older.command.id == edit.command.id; });
    pending_.push_back(std::move(edit));
    // Saved before the send is started, so the edit survives if the program stops before the
    // service confirms it.
    savePending();
    spawn(queue_, flushDetached(this, owner_.token()));
}

// Static and given the token, because the spawned task may first run after the store is destroyed;
// the pointer is used only once the token proves it alive.
Task<> CommandStore::flushDetached(CommandStore* store, std::weak_ptr<const int> alive) {
    if (!alive.expired()) {
        co_await store->flushPending();
    }
}

Task<> CommandStore::reloadDetached(CommandStore* store, std::weak_ptr<const int> alive) {
    if (alive.expired()) {
        co_return;
    }
    // `reloadsScheduled_` counts reloads spawned but not yet begun: `flushPending` raises it and
    // this lowers it before waiting for the refetch. Nothing of the store is touched after that
    // wait.
    Task<> reload = store->refetch();
    --store->reloadsScheduled_;
    co_await reload;
}

void CommandStore::retryLater() {
    const double delay = retryDelays_.next();
    // The previous timer is cancelled first, so at most one retry is waiting.
    retryTimer_.cancel();
    retryTimer_ = queue_.postAfter(
        delay, owner_.bind([this] { spawn(queue_, flushDetached(this, owner_.token())); }));
}

// Sends the waiting edits one at a time from the front. An edit leaves the queue when it is
// confirmed or given up; one that met an unreachable service stays in front, so the order holds
// for the retry. A call that `enter` turns away sends nothing.
Task<> CommandStore::flushPending() {
    const auto alive = owner_.token();
    if (!co_await flushes_.enter()) {
        co_return;
    }
    retryTimer_.cancel();
    bool failed = false;
    bool givenUp = false;
    std::optional<std::string> notice;
    do {
        flushes_.startRound();
        // Tested afresh for each edit, because new edits, a sign-out or a change of user can
        // happen during the waits below.
        while (!failed && !pending_.empty() && currentUserId_) {
            // Copies, not references: `edited` may erase this very entry while it is being sent,
            // and the user may change meanwhile.
            const PendingEdit edit = pending_.front();
            const Uuid userId = *currentUserId_;
            bool rebased = false;
            // Upserts and removals report only success or an error, so they keep this default
            // result when they succeed. It must therefore be neither superseded nor gone.
            Expected<UpdateResult> sent = UpdateResult{};
            const char* failure = "upsert failed: %{public}s";
            if (edit.kind == PendingEdit::Kind::upsert) {
                Expected<Done> written =
                    co_await table_.upsert(rowFor(edit.command, edit.sortOrder));
                if (!written) {
                    sent = Unexpected<Error>{written.error()};
                }
            } else if (edit.kind == PendingEdit::Kind::update) {
                failure = "update failed: %{public}s";
                // Only an update carries `madeAt`, the state of the row it was made over, so only
                // an update can come back superseded or gone.
                sent = co_await table_.update(edit.command.id, edit.changes, edit.madeAt);
            } else {
                failure = "delete failed: %{public}s";
                Expected<Done> removed = co_await table_.remove(edit.command.id);
                if (!removed) {
                    sent = Unexpected<Error>{removed.error()};
                }
            }
            if (alive.expired()) {
                co_return;
            }
            // An error outside the refusal domain says nothing against the edit itself, so the
            // round stops and the edit stays queued.
            if (!sent && sent.error().domain != CommandTable::kRefusedDomain) {
                kLog.error(failure, sent.error().description);
                failed = true;
                break;
            }
            if (!sent) {
                // Sending it again would be refused again, and hold up every edit after it.
                kLog.error(failure, sent.error().description);
                // An earlier notice wins: three refusals in one flush tell the user about the
                // first only.
                notice =
                    notice.value_or("A shortcut could not be saved: " + sent.error().description);
                givenUp = true;
            } else if (sent->outcome == UpdateOutcome::superseded) {
                kLog.notice("an edit gave way to a newer change of its command on the service");
                notice = notice.value_or(
                    "A shortcut could not be saved: it was changed on another device first");
                givenUp = true;
            } else if (sent->outcome == UpdateOutcome::gone) {
                kLog.info("an edit of a command deleted elsewhere was dropped");
                // Given up without a notice. The reload at the end brings the list in line with
                // the service.
                givenUp = true;
            } else {
                ++confirmed_;
                // One success shows the service is reachable, so the next failure starts the
                // delays over.
                retryDelays_.reset();
                if (edit.kind == PendingEdit::Kind::update && currentUserId_ == userId) {
                    // A later edit of the command was made over this one: it builds on the row
                    // as this edit left it, not as it was before.
                    madeAt_[edit.command.id] = sent->updatedAt;
                    // Say an edit made over T1 is being sent when a second one, also made over T1,
                    // is queued. The service stores the first as T2; the second must then carry
                    // T2, or it would be taken for a change to an outdated row.
                    for (PendingEdit& later : pending_) {
                        if (later.command.id == edit.command.id &&
                            later.sequence != edit.sequence &&
                            later.kind == PendingEdit::Kind::update) {
                            later.madeAt = sent->updatedAt;
                            rebased = true;
                        }
                    }
                }
            }
            // Kept at once: a later edit rebased here must not go back to the row it replaced
            // if Talvo stops before the queue is next saved.
            if (currentUserId_ == userId && (std::erase_if(pending_,
                                                           [&](const PendingEdit& waiting) {
                                                               return waiting.sequence ==
                                                                      edit.sequence;
                                                           }) > 0 ||
                                             rebased)) {
                // Erasing goes by sequence, so if a newer edit of the command took this one's
                // place during the send, nothing matches and the newer one stays to be sent.
                savePending();
            }
        }
    } while (flushes_.askedAgain() && !failed);
    if (failed && currentUserId_) {
        retryLater();
    }
    // Left before the notice is given, so the flush is already over when the handler runs.
    flushes_.leave();
    if (notice && notice_) {
        notice_(*notice);
    }
    if (givenUp && currentUserId_) {
        // The list still shows what was given up: the service's version replaces it.
        ++reloadsScheduled_;
        spawn(queue_, reloadDetached(this, owner_.token()));
    }
}

// Replaces the queue in memory with the user's saved one. The preference holds one JSON object
// with an array of edits under each user's id; text that does not parse yields no object, not an
// exception, and leaves the queue empty.
void CommandStore::loadPending(Uuid userId) {
    pending_.clear();
    const std::optional<std::string> stored = defaults_.data(kPendingKey);
    const Json all = stored ? Json::parse(*stored, nullptr, false) : Json::object();
    const auto mine = all.is_object() ? all.find(userId.string()) : all.end();
    if (mine == all.end() || !mine->is_array()) {
        return;
    }
    for (const Json& entry : *mine) {
        // Gives none for a missing member, one that is not a string, or an entry that is not an
        // object, so damaged data fails the check below.
        const auto text = [&](const char* member) -> std::optional<std::string> {
            const auto found = entry.is_object() ? entry.find(member) : entry.end();
            return found != entry.end() && found->is_string()
                       ? std::optional(found->get<std::string>())
                       : std::nullopt;
        };
        const std::optional<Uuid> id = Uuid::parse(text("id").value_or(""));
        const std::optional<std::string> op = text("op");
        const auto order = entry.is_object() ? entry.find("sort_order") : entry.end();
        const auto changed = entry.is_object() ? entry.find("changed") : entry.end();
        // Name, prompt and letter are required even of a deletion, because `savePending` writes
        // them for each kind. A bad entry is skipped alone; the others still load.
        if (!id || (op != "upsert" && op != "delete" && op != "update") || !text("name") ||
            !text("prompt") || !text("letter") || order == entry.end() ||
            !order->is_number_integer() ||
            (op == "update" && (changed == entry.end() || !changed->is_array()))) {
            kLog.error("an unconfirmed command edit could not be read back; dropped");
            continue;
        }
        // Sequences are not saved. Fresh ones are handed out in stored order, which is the order
        // of sending.
        PendingEdit edit{op == "delete"   ? PendingEdit::Kind::remove
                         : op == "update" ? PendingEdit::Kind::update
                                          : PendingEdit::Kind::upsert,
                         {*id, *text("name"), *text("prompt"), *text("letter")},
                         order->get<long long>(),
                         nextSequence_++};
        // Only the names of changed columns are stored; their values come from the command. With
        // `changed` holding "letter", just the letter is set and the service's name and prompt are
        // left alone. The command in an update must therefore already hold the new values.
        if (edit.kind == PendingEdit::Kind::update) {
            for (const Json& column : *changed) {
                if (column == "name") {
                    edit.changes.name = edit.command.name;
                } else if (column == "prompt") {
                    edit.changes.prompt = edit.command.prompt;
                } else if (column == "letter") {
                    edit.changes.letter = edit.command.letter;
                }
            }
            edit.madeAt = text("made_at");
        }
        pending_.push_back(std::move(edit));
    }
}

// Rewrites only the current user's array and carries the other users' over, so edits made under
// another account wait for its return. Signed out, there is no key to save under and nothing is
// written.
void CommandStore::savePending() {
    if (!currentUserId_) {
        return;
    }
    const std::optional<std::string> stored = defaults_.data(kPendingKey);
    Json all = stored ? Json::parse(*stored, nullptr, false) : Json::object();
    if (!all.is_object()) {
        all = Json::object();
    }
    Json mine = Json::array();
    for (const PendingEdit& edit : pending_) {
        const char* op = edit.kind == PendingEdit::Kind::remove   ? "delete"
                         : edit.kind == PendingEdit::Kind::update ? "update"
                                                                  : "upsert";
        Json entry = {{"op", op},
                      {"id", edit.command.id.string()},
                      {"name", edit.command.name},
                      {"prompt", edit.command.prompt},
                      {"letter", edit.command.letter},
                      {"sort_order", edit.sortOrder}};
        if (edit.kind == PendingEdit::Kind::update) {
            Json changed = Json::array();
            for (const auto& [column, value] :
                 {std::pair{"name", &edit.changes.name}, std::pair{"prompt", &edit.changes.prompt},
                  std::pair{"letter", &edit.changes.letter}}) {
                // Tests whether a value is present, not what it is: a prompt changed to empty text
                // is still listed.
                if (*value) {
                    changed.push_back(column);
                }
            }
            entry["changed"] = std::move(changed);
            if (edit.madeAt) {
                entry["made_at"] = *edit.madeAt;
            }
        }
        mine.push_back(std::move(entry));
    }
    // An emptied queue takes the user's key with it, and the last user's key takes the whole
    // preference, so nothing is left behind once all edits are settled.
    if (mine.empty()) {
        all.erase(currentUserId_->string());
    } else {
        all[currentUserId_->string()] = std::move(mine);
    }
    if (all.empty()) {
        defaults_.remove(kPendingKey);
    } else {
        defaults_.setData(kPendingKey, all.dump());
    }
}

}  // namespace talvo
