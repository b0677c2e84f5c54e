// The tuned benchmark program: the usual console output of Google Benchmark,
// then a table, in Markdown, of our time per sample against libsndfile's for
// every I/O case that both run. With repetitions the median is used. It runs
// every case many times in one process with fixed allocator settings, which
// measures the coding loops on warm memory; how a program meets the same calls
// (fresh memory, the default allocator) is bench/process_bench.cpp's table.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/cases.hpp"

namespace subsynth::bench {
namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (run.error_occurred || rate == run.counters.end() || rate->second.value <= 0.0) {
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) {
                continue;
            }
            Figure& f = figures_[run.run_name.function_name];
            if (median || !f.from_median) {
                f = {1e9 / rate->second.value, median};
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\nTuned: one process, allocator settings fixed, every read into reused "
            "warm heap (the default-process table is subsynth_process_bench's).\n");
        std::printf("\n| case | subsynth ns/sample | libsndfile ns/sample | ratio |\n");
        std::printf("|---|---:|---:|---:|\n");
        const std::string suffix = std::string("/") + ours;
        for (const auto& [name, mine] : figures_) {
            if (name.size() <= suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            const std::string base = name.substr(0, name.size() - suffix.size());
            const auto theirs = figures_.find(base + "/" + peer);
            if (theirs == figures_.end()) {
                continue;
            }
            std::printf("| %s | %.2f | %.2f | %.2f |\n", base.c_str(), mine.ns_per_sample,
                        theirs->second.ns_per_sample,
                        mine.ns_per_sample / theirs->second.ns_per_sample);
        }
        std::fflush(stdout);
    }

private:
    struct Figure {
        double ns_per_sample = 0.0;
        bool from_median = false;
    };
    std::map<std::string, Figure> figures_;
};

}  // namespace
}  // namespace subsynth::bench

int main(int argc, char** argv) {
    // Every read case allocates arrays of tens of megabytes afresh. Left to
    // itself, glibc's allocator maps such arrays anew or gives them back to
    // the system depending on their sizes and on what was freed before, so
    // that one case pays the kernel's first touch of every page and another
    // reuses warm memory: two arrays of 21 MB (our stereo record) and one of
    // 42 MB (libsndfile's interleaved buffer) fell on opposite sides of that.
    // Fixed settings give every case, ours and libsndfile's alike, the same
    // reused heap, so that the figures measure the reading and not the
    // allocator's history.
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    subsynth::bench::register_io_benchmarks();
    subsynth::bench::register_dsp_benchmarks();
    subsynth::bench::register_filter_benchmarks();
    subsynth::bench::register_wave_benchmarks();
    subsynth::bench::register_effect_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    subsynth::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
