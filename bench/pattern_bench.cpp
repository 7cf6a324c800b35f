// Matching file names against tag-from-name patterns: names of 120 to 255 bytes against
// patterns of seven and ten fields, where the matcher has most room to try splits: fields
// separated by single spaces (words of one or three letters) and a tail that fails only at
// the very end. The failing names run beside the same names made to match, so that the
// ratios tell what a failure costs against a match.
//
//   bench/pattern_bench.sh
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "NamePatterns.h"

namespace {

using namespace klingmark;

const char* const kSevenFields = "%{title} %{artist} %{album} %{genre} %{track} %{year} %{comment}";
const char* const kTenFields =
    "%{title} %{artist} %{album} %{genre} %{track} %{year} %{comment} %{composer} %{copyright} %{publisher}";

// Words of word separated by single spaces, as many as fit into bytes.
std::string Words(size_t bytes, const std::string& word) {
    std::string s = word;
    while (s.size() + 1 + word.size() <= bytes) s += " " + word;
    return s;
}

TNamePattern Parsed(const std::string& text) {
    TNamePattern pattern;
    std::string error;
    if (!ParseNamePattern(text, pattern, error)) throw std::runtime_error(error);
    return pattern;
}

// args: name length in bytes, word length; the pattern is fields + tail, the name the words
// + nameTail.
void Run(benchmark::State& state, const char* fields, const std::string& tail, const std::string& nameTail,
         bool wantMatch) {
    const TNamePattern pattern = Parsed(fields + tail);
    const std::string word(static_cast<size_t>(state.range(1)), 'a');
    const std::string name = Words(static_cast<size_t>(state.range(0)) - nameTail.size(), word) + nameTail;
    for (auto _ : state) {
        auto matched = MatchNamePattern(pattern, name);
        if (matched.has_value() != wantMatch) state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(matched);
    }
    state.counters["bytes"] = static_cast<double>(name.size());
}

void SevenFieldsFail(benchmark::State& s) { Run(s, kSevenFields, " END", "", false); }
void SevenFieldsMatch(benchmark::State& s) { Run(s, kSevenFields, " END", " END", true); }
void TenFieldsFail(benchmark::State& s) { Run(s, kTenFields, "!", "", false); }
void TenFieldsMatch(benchmark::State& s) { Run(s, kTenFields, "!", "!", true); }
// The artist named again at the end: the matcher must also tell the texts it took apart.
void TenFieldsRepeatedFail(benchmark::State& s) { Run(s, kTenFields, " %{artist}!", "", false); }
void TenFieldsRepeatedMatch(benchmark::State& s) { Run(s, kTenFields, " %{artist}!", "!", true); }
// The name ends in a word the artist never took: every text the artist can take is tried.
void TenFieldsRepeatedFailLate(benchmark::State& s) { Run(s, kTenFields, " %{artist}!", " b!", false); }
// The artist named again right behind a mark in the middle, where it is not: the texts the
// artist can take all occur behind the mark too, so only searching the fields between tells.
void TenFieldsRepeatedBehindMark(benchmark::State& state) {
    const TNamePattern pattern = Parsed(
        "%{title} %{artist} %{album} %{genre} %{track} %{year} %{comment}X%{artist} %{composer} %{copyright} "
        "%{publisher}!");
    const size_t bytes = static_cast<size_t>(state.range(0)) - 3;
    const std::string word(static_cast<size_t>(state.range(1)), 'a');
    const std::string name = Words(bytes / 2, word) + "Xb " + Words(bytes - bytes / 2, word) + "!";
    for (auto _ : state) {
        auto matched = MatchNamePattern(pattern, name);
        if (matched.has_value()) state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(matched);
    }
    state.counters["bytes"] = static_cast<double>(name.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int word : {1, 3})
        for (int bytes : {120, 200, 255}) b->Args({bytes, word});
    b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(SevenFieldsFail)->Apply(Sizes);
BENCHMARK(SevenFieldsMatch)->Apply(Sizes);
BENCHMARK(TenFieldsFail)->Apply(Sizes);
BENCHMARK(TenFieldsMatch)->Apply(Sizes);
BENCHMARK(TenFieldsRepeatedFail)->Apply(Sizes);
BENCHMARK(TenFieldsRepeatedMatch)->Apply(Sizes);
BENCHMARK(TenFieldsRepeatedFailLate)->Apply(Sizes);
BENCHMARK(TenFieldsRepeatedBehindMark)->Apply(Sizes);

BENCHMARK_MAIN();
