/*
 * Holds a recording as a list of chunks and one running sample count. Dividing a position by the
 * chunk size gives the chunk, and the remainder gives the place inside it. Appending fills the
 * last chunk, then takes a spare, so spares and list room need topping up between appends.
 */
#include "audio/SampleChunks.h"

#include <algorithm>
#include <utility>

namespace talvo {

std::size_t SampleChunks::append(const float* samples, std::size_t count) {
    std::size_t taken = 0;
    while (taken < count) {
        std::size_t used = size_ % kChunkSamples;
        // The last chunk is exactly full, or there is none yet. Without a spare the loop ends
        // early, and samples already copied stay counted.
        if (used == 0 && size_ == filled_.size() * kChunkSamples) {
            if (spares_.empty()) {
                break;
            }
            filled_.push_back(std::move(spares_.back()));
            spares_.pop_back();
        }
        used = size_ % kChunkSamples;
        const std::size_t n = std::min(count - taken, kChunkSamples - used);
        std::copy_n(samples + taken, n, filled_.back().get() + used);
        taken += n;
        size_ += n;
    }
    return taken;
}

SampleChunks SampleChunks::takeFilled() {
    SampleChunks out;
    // The swap leaves a list with no reserved room, so `reserveAhead` is due again.
    out.filled_.swap(filled_);
    out.size_ = std::exchange(size_, 0);
    return out;
}

std::vector<float> SampleChunks::flatten() const {
    std::vector<float> out;
    out.reserve(size_);
    for (std::size_t i = 0; i < filled_.size(); ++i) {
        const std::size_t n = std::min(kChunkSamples, size_ - i * kChunkSamples);
        out.insert(out.end(), filled_[i].get(), filled_[i].get() + n);
    }
    return out;
}

void SampleChunks::copyFrom(std::size_t offset, std::vector<float>& out) const {
    for (std::size_t at = offset; at < size_;) {
        const std::size_t chunk = at / kChunkSamples;
        const std::size_t within = at % kChunkSamples;
        // With offset 70000 of 150000 samples, this takes 58000 from chunk 1, starting at 6000,
        // then 22000 from chunk 2.
        const std::size_t n = std::min(kChunkSamples - within, size_ - at);
        out.insert(out.end(), filled_[chunk].get() + within, filled_[chunk].get() + within + n);
        at += n;
    }
}

void SampleChunks::recycleInto(SampleChunks& other) {
    while (!filled_.empty() && other.spares_.size() < kSpareChunks) {
        other.spares_.push_back(std::move(filled_.back()));
        filled_.pop_back();
    }
    size_ = 0;
}

void SampleChunks::reserveAhead() {
    // An empty list gets room for 64 chunks; at 62 filled it grows to 128.
    if (filled_.capacity() - filled_.size() <= kSpareChunks) {
        filled_.reserve(std::max<std::size_t>(64, 2 * filled_.capacity()));
    }
}

}  // namespace talvo
