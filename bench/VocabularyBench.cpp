// Cost of the user's vocabulary on a dictation's text: replacing on a long dictation (2,000
// words) with a large list (5,000 entries, a few of them in the text), and building that list's
// matcher, which happens when the list changes rather than at a dictation; and reading a file of
// 5,000 entries to import over a vocabulary of 5,000, on the window's thread.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "ui/VocabularyModel.h"
#include "vocabulary/TextReplacer.h"

namespace {

using namespace talvo;

const std::vector<std::string> kWords = {
    "the",     "report", "team",   "marketing", "friday", "please", "send", "quarterly",
    "meeting", "talvo",  "agenda", "review",    "notes",  "budget", "and",  "with",
    "project", "update", "client", "deadline",  "maria",  "k8s",    "to",   "of"};

std::string longDictation() {
    std::mt19937 random(7);
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        if (!text.empty()) {
            text += i % 17 == 0 ? ". " : " ";
        }
        text += kWords[random() % kWords.size()];
    }
    return text;
}

std::vector<Replacement> largeVocabulary() {
    std::vector<Replacement> entries;
    std::mt19937 random(11);
    for (int i = 0; i < 4990; ++i) {
        // Phrases of one to three words, most sharing first words with the text.
        std::string phrase = kWords[random() % kWords.size()] + "x" + std::to_string(i);
        for (unsigned more = random() % 3; more > 0; --more) {
            phrase += " " + kWords[random() % kWords.size()];
        }
        entries.push_back({phrase, "Entry " + std::to_string(i)});
    }
    for (const char* word : {"talvo", "maria", "k8s", "quarterly report", "marketing team",
                             "send the", "the report", "project update", "client", "notes"}) {
        entries.push_back({word, std::string(word) + "!"});
    }
    return entries;
}

void BM_ReplaceInALongDictation(benchmark::State& state) {
    const TextReplacer replacer(largeVocabulary());
    const std::string text = longDictation();
    for (auto _ : state) {
        std::string out = replacer.apply(text);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel("2,000 words, 5,000 entries");
}
BENCHMARK(BM_ReplaceInALongDictation)->Unit(benchmark::kMicrosecond);

void BM_SpokenPunctuationInALongDictation(benchmark::State& state) {
    const std::string text = longDictation();
    for (auto _ : state) {
        std::string out = spokenPunctuation().apply(text);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SpokenPunctuationInALongDictation)->Unit(benchmark::kMicrosecond);

void BM_BuildTheMatcherOfALargeVocabulary(benchmark::State& state) {
    const std::vector<Replacement> entries = largeVocabulary();
    for (auto _ : state) {
        TextReplacer replacer(entries);
        benchmark::DoNotOptimize(replacer);
    }
}
BENCHMARK(BM_BuildTheMatcherOfALargeVocabulary)->Unit(benchmark::kMicrosecond);

void BM_ReadAFileOf5000EntriesOverAsMany(benchmark::State& state) {
    std::vector<VocabularyEntry> existing;
    std::string file;
    for (const Replacement& entry : largeVocabulary()) {
        existing.push_back(
            {Uuid::random(), VocabularyEntry::Kind::replacement, entry.from, entry.to});
        file += "New " + entry.from + " => " + entry.to + "\n";
    }
    for (auto _ : state) {
        auto parsed = parseVocabularyFile(file, existing);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ReadAFileOf5000EntriesOverAsMany)->Unit(benchmark::kMillisecond);

}  // namespace
