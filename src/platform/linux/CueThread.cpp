/*
 * Runs cues through one callback on a dedicated thread, in the order posted.
 */
#include "platform/linux/CueThread.h"

#include <pthread.h>

namespace talvo {

CueThread::CueThread(const char* name, std::function<void(Cue, double)> play)
    : play_(std::move(play)), thread_([this, name] { run(name); }) {}

CueThread::~CueThread() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CueThread::post(Cue cue, double volume) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(cue, volume);
    }
    wake_.notify_all();
}

void CueThread::run(const char* name) {
    pthread_setname_np(pthread_self(), name);
    for (;;) {
        std::pair<Cue, double> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            // Quit is tested before the queue is read, so cues still waiting are dropped rather
            // than delaying the destructor's join.
            if (quit_) {
                return;
            }
            next = queue_.front();
            queue_.pop_front();
        }
        // Played with the lock released, so post never waits for a sound to start.
        play_(next.first, next.second);
    }
}

}  // namespace talvo
