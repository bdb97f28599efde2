#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "main/core/CoalescingEngine.h"

namespace {

using quorvel::CoalescingEngine;

// 500 distinct executables of a busy desktop: most match no rule, some are grouped, a few sit in
// ".app" folders.
std::vector<std::string> samplePaths() {
    const char* folders[] = {"/usr/bin/",       "/usr/lib/firefox-esr/", "/opt/google/chrome/",
                             "/home/ann/.local/bin/", "/usr/libexec/",   "/home/ann/Apps/Tool.app/bin/",
                             "/usr/lib/systemd/", "/snap/code/172/usr/share/code/", "/usr/sbin/", "/opt/custom/"};
    std::vector<std::string> paths;
    for (int i = 0; i < 500; ++i) paths.push_back(std::string(folders[i % 10]) + "tool-" + std::to_string(i));
    return paths;
}

CoalescingEngine shippedEngine() {
    return CoalescingEngine(std::string(QUORVEL_SOURCE_RESOURCE_DIR), quorvel::files::RealFileSystem::shared());
}

// The steady state of the traffic path: the same executables every second.
void BM_ResolveKnownExecutables(benchmark::State& state) {
    auto engine = shippedEngine();
    const auto paths = samplePaths();
    for (const auto& path : paths) engine.resolve(path, std::string("tool"));
    for (auto _ : state) {
        for (const auto& path : paths) benchmark::DoNotOptimize(engine.resolve(path, std::string("tool")));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}
BENCHMARK(BM_ResolveKnownExecutables);

// Executables seen for the first time: every rule's prefixes and expressions are tried.
void BM_ResolveNewExecutables(benchmark::State& state) {
    const auto paths = samplePaths();
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = shippedEngine();
        state.ResumeTiming();
        for (const auto& path : paths) benchmark::DoNotOptimize(engine.resolve(path, std::string("tool")));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}
BENCHMARK(BM_ResolveNewExecutables);

}  // namespace
