/*
 * Runs the program without a desktop. `runHeadless` composes the core on an event loop and blocks
 * until a termination signal stops that loop. `printHistory` opens the history read only and
 * prints its newest entries, one JSON object a line.
 */
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "composition/CoreComposition.h"
#include "composition/Launch.h"
#include "history/HistoryStore.h"
#include "runtime/EventLoopMainQueue.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("App");

}  // namespace

int runHeadless(const Environment& environment, const ServiceConfiguration& configuration) {
    // Declared before the queue and the core, so that the signals are blocked before either can
    // start a thread.
    TerminationWaiter termination;
    EventLoopMainQueue queue;
    termination.start([&queue] { queue.stop(); });
    kLog.notice("Talvo starting (headless: no window system or audio adapter attached)");
    CoreComposition core(queue, environment, configuration);
    core.start(headlessAdapters(core.system()));
    queue.run();
    // The stop callback refers to `queue`, a local, so the waiter is released while the queue
    // still exists.
    termination.release();
    kLog.notice("Talvo stopped");
    return EXIT_SUCCESS;
}

int printHistory(const Environment& environment, std::size_t count) {
    // Read only: a running Talvo keeps writing, and a history that is not there is made by
    // nothing here.
    const std::filesystem::path folder = dataDirectory(environment) / "history";
    const HistoryStore store(folder, HistoryStore::Access::readOnly);
    std::error_code unknown;
    // A closed store alone is no failure: with no database file, `newest` gives nothing and the
    // exit status is success.
    if (!store.isOpen() && std::filesystem::exists(folder / HistoryStore::kDatabaseName, unknown)) {
        std::cerr << "talvo: the history in " << folder.string()
                  << " cannot be read now (see the log)\n";
        return EXIT_FAILURE;
    }
    for (const HistoryEntry& entry : store.newest(count)) {
        std::cout << historyEntryJson(entry).dump(-1, ' ', false, Json::error_handler_t::replace)
                  << '\n';
    }
    return EXIT_SUCCESS;
}

}  // namespace talvo
