#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace talvo {

// Samples in fixed-size chunks, so that a long recording grows without moving what it holds.
// The capture thread fills them; spare chunks are allocated ahead on the main thread, so that in
// steady state the capture thread neither allocates nor copies more than one buffer under the
// session's lock. Not thread-safe: the session guards it with its lock.
class SampleChunks {
  public:
    static constexpr std::size_t kChunkSamples = 4 * 16000;  // four seconds
    static constexpr std::size_t kSpareChunks = 2;
    using Chunk = std::unique_ptr<float[]>;

    static Chunk makeChunk() { return Chunk(new float[kChunkSamples]); }

    // Appends as much of `samples` as the chunks in hand take; returns how many were taken. Less
    // than `count` only when no spare was left.
    std::size_t append(const float* samples, std::size_t count);
    void addSpare(Chunk chunk) { spares_.push_back(std::move(chunk)); }
    // Grows the list of chunks ahead of need (main thread), so that taking a spare never does.
    void reserveAhead();
    std::size_t spareCount() const { return spares_.size(); }
    std::size_t size() const { return size_; }
    // Moves every filled chunk out, leaving this empty; the spares stay.
    SampleChunks takeFilled();
    // Copies the samples out, in order.
    std::vector<float> flatten() const;
    // Appends to `out` the samples from `offset` on.
    void copyFrom(std::size_t offset, std::vector<float>& out) const;
    // Filled chunks become spares of `other` until it has `kSpareChunks`; their samples are no
    // longer this one's. The rest stay here, to be freed by whoever holds this.
    void recycleInto(SampleChunks& other);

  private:
    std::vector<Chunk> filled_;
    std::vector<Chunk> spares_;
    std::size_t size_ = 0;
};

}  // namespace talvo
