/*
 * Times how long FlowVerdictEngine takes to decide on a new flow, with the executable's path fixed
 * beforehand and reports that do nothing. Each benchmark body builds a policy and an engine,
 * checks one verdict, and then repeats the same decision in the timed loop. A wrong verdict skips
 * the run with an error, so no figure is given for a path judged other than intended.
 */
#include <benchmark/benchmark.h>

#include <cstdio>

#include "extension/FlowVerdicts.h"
#include "platform/flowfilter/TestFlowDriver.h"

namespace quorvel::extension {
namespace {

/// The executable is known in advance: the benchmark measures the decision, not the lookup.
struct FixedResolver : flowfilter::SourceResolver {
    std::string path;
    std::optional<flowfilter::SourceExecutable> executable(const flowfilter::FlowOrigin&) override {
        return flowfilter::SourceExecutable{path, true};
    }
};

struct SilentReports : FlowReports {
    void notifyBlocked(const FlowSource&) override {}
    void notifyUnknownDropped(const flowfilter::NewFlow&) override {}
    void scheduleQuotaNotice() override {}
};

// Passes the index twice; a pattern with one conversion ignores the second, so "tool%05d" with 9
// gives tool00009. Patterns need int conversions, and results past 127 characters are cut.
std::string numbered(const char* pattern, int i) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, i, i);
    return buffer;
}

FilterPolicy largePolicy() {
    FilterPolicy policy;
    policy.enabled = true;
    for (int i = 0; i < 5000; ++i) policy.allowedPaths.push_back(numbered("/usr/lib/app%04d/bin/app%04d", i));
    for (int i = 0; i < 200; ++i) policy.allowedPrefixes.push_back(numbered("/opt/vendor%03d/product%03d/", i));
    return policy;
}

void newFlowDecision(benchmark::State& state, const std::string& path, flowfilter::NewFlowVerdict::Kind expected) {
    FilterPolicyState policy;
    policy.update(largePolicy());
    flowfilter::TestFlowDriver driver;
    FixedResolver resolver;
    resolver.path = path;
    SilentReports reports;
    FlowVerdictEngine engine(policy, driver, resolver, reports, VerdictRules{"/opt/Quorvel"});
    // One id throughout, so admitted flows replace each other instead of filling the table.
    const flowfilter::NewFlow flow = driver.socketFlow(1);
    // Decided once before timing starts, so an admitted flow already has its entry and the loop
    // measures a replacement, not a first insertion.
    if (engine.handleNewFlow(flow).kind != expected) state.SkipWithError("unexpected verdict");
    for (auto _ : state) benchmark::DoNotOptimize(engine.handleNewFlow(flow));
}

void BM_NewFlowBlocked(benchmark::State& state) {
    newFlowDecision(state, "/home/user/.local/bin/unknown-tool", flowfilter::NewFlowVerdict::Kind::drop);
}
void BM_NewFlowAllowedPath(benchmark::State& state) {
    newFlowDecision(state, "/usr/lib/app2500/bin/app2500", flowfilter::NewFlowVerdict::Kind::filterData);
}
void BM_NewFlowAllowedLastPrefix(benchmark::State& state) {
    // Prefixes are numbered 000 to 199, so this one was added last: a matcher walking the list in
    // order would pass 199 others first.
    newFlowDecision(state, "/opt/vendor199/product199/bin/tool", flowfilter::NewFlowVerdict::Kind::filterData);
}
void BM_NewFlowInBundleApp(benchmark::State& state) {
    // Shares /opt/ with the 200 prefixes but lies under none of them, so a drop is expected.
    newFlowDecision(state, "/opt/apps/Editor.app/bin/editor", flowfilter::NewFlowVerdict::Kind::drop);
}

// A refusal with as many allowed and always-allowed entries as the argument, a tenth of them
// process names: the refused program shares the entries' leading folders, so matching has to
// look past them. Its cost should hardly grow with the lists.
void BM_RefusalByEntryCount(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    FilterPolicy policy;
    policy.enabled = true;
    for (int i = 0; i < count; ++i) {
        // Indexes 9, 19, 29 and so on become bare names: 1 of 10 entries, 100 of 1000.
        const bool name = i % 10 == 9;
        policy.allowedPrefixes.push_back(numbered(name ? "tool%05d" : "/opt/vendor%05d/product%05d/", i));
        policy.alwaysAllowedPrefixes.push_back(numbered(name ? "daemon%05d" : "/usr/lib/service%05d/bin%05d/", i));
    }
    FilterPolicyState policyState;
    policyState.update(policy);
    flowfilter::TestFlowDriver driver;
    FixedResolver resolver;
    // With 1000 entries or more, /opt/vendor00042/product00042/ is in the list, and this path
    // parts from it after the vendor folder. With 10 entries the vendors end at 00008, so the
    // paths part inside the vendor's name.
    resolver.path = "/opt/vendor00042/other/bin/tool";
    SilentReports reports;
    FlowVerdictEngine engine(policyState, driver, resolver, reports, VerdictRules{"/opt/Quorvel"});
    const flowfilter::NewFlow flow = driver.socketFlow(1);
    if (engine.handleNewFlow(flow).kind != flowfilter::NewFlowVerdict::Kind::drop) state.SkipWithError("not refused");
    for (auto _ : state) benchmark::DoNotOptimize(engine.handleNewFlow(flow));
}

BENCHMARK(BM_NewFlowBlocked)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RefusalByEntryCount)->Arg(10)->Arg(1000)->Arg(100000)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NewFlowAllowedPath)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NewFlowAllowedLastPrefix)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NewFlowInBundleApp)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace quorvel::extension
