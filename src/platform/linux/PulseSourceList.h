#pragma once

#include <vector>

#include "audio/CaptureSource.h"
#include "runtime/MainQueue.h"
#include "runtime/Observable.h"
#include "runtime/WeakOwner.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_time_event;

namespace talvo {

// The sound server's capture sources (PulseAudio, or PipeWire's Pulse service) as they come and
// go: outputs' monitors left out, in the server's order. A connection of its own, subscribed to
// the server's source events, lists them again at each; a server that is not there yet, or goes
// away, is waited for. The list is published on the main queue.
class PulseSourceList {
  public:
    explicit PulseSourceList(MainQueue& queue);
    ~PulseSourceList();
    PulseSourceList(const PulseSourceList&) = delete;
    PulseSourceList& operator=(const PulseSourceList&) = delete;

    const Observable<std::vector<CaptureSource>>& sources() const { return sources_; }

  private:
    friend struct SourceListCallbacks;

    void connectLocked();
    void reconnectLaterLocked();
    void listLocked();
    void publish(std::vector<CaptureSource> sources);

    MainQueue& queue_;
    Observable<std::vector<CaptureSource>> sources_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* reconnect_ = nullptr;
    // The listing being gathered, on the loop's thread under its lock.
    std::vector<CaptureSource> gathering_;
    bool listing_ = false;
    bool listAgain_ = false;
    WeakOwner owner_;
};

}  // namespace talvo
