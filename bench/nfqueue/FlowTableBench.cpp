// The cost of judging the first packet of a flow nobody has seen, by how full the flow table is:
// below its bound, at its bound (each new flow makes an old one give way), and at its bound under
// a flood of spoofed sources that are all dropped. No network and no root: packets are judged
// directly, and the provider answers at once, so the figures are the tracker's own cost.
#include <benchmark/benchmark.h>
#include <netinet/in.h>

#include <cstdint>

#include "platform/nfqueue/FlowTracker.h"

namespace quorvel::nfqueue::bench {
namespace {

class FixedClock final : public dispatch::Clock {
public:
    Date now() const override { return Date{800000000.0}; }
    dispatch::Seconds monotonicNow() const override { return 1000.0; }
};

using flowfilter::DataVerdict;
using flowfilter::FlowId;
using Kind = flowfilter::NewFlowVerdict::Kind;

/// Answers every new flow with the verdict it is set to, and data with "pass on".
class AnsweringProvider final : public flowfilter::FlowFilterProvider {
public:
    using Peek = std::span<const std::uint8_t>;
    void startFilter(flowfilter::ErrorCompletion done) override { done(std::nullopt); }
    void stopFilter(int, std::function<void()> done) override { done(); }
    flowfilter::NewFlowVerdict handleNewFlow(const flowfilter::NewFlow&) override { return verdict; }
    DataVerdict handleInboundData(FlowId, std::int64_t, std::int64_t, Peek) override { return {}; }
    DataVerdict handleOutboundData(FlowId, std::int64_t, std::int64_t, Peek) override { return {}; }
    DataVerdict handleInboundDataComplete(FlowId) override { return {}; }
    DataVerdict handleOutboundDataComplete(FlowId) override { return {}; }

    flowfilter::NewFlowVerdict verdict{Kind::filterData, true, 0, true, 0};
};

/// A UDP packet arriving from a distinct remote address for each `n`, to one local port.
QueuedPacket inboundFrom(std::uint32_t n) {
    QueuedPacket packet;
    packet.headers.protocol = IPPROTO_UDP;
    packet.headers.source = {IpAddress::v4(10, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                                           static_cast<std::uint8_t>(n)),
                             static_cast<std::uint16_t>(1024 + (n >> 24))};
    packet.headers.destination = {IpAddress::v4(192, 168, 1, 2), 5353};
    packet.outgoing = false;
    return packet;
}

/// Judges new flows against a tracker holding `state.range(0)` live flows of a 65,536 bound, the
/// provider answering `kind`; with `flood`, the remembered drops are filled first as well.
void judgeNewFlows(benchmark::State& state, Kind kind, bool flood) {
    FixedClock clock;
    AnsweringProvider provider;
    FlowTrackerOptions options;
    FlowTracker tracker(provider, clock, options);
    const auto live = static_cast<std::uint32_t>(state.range(0));
    std::uint32_t next = 0;
    for (; next < live; ++next) tracker.judge(inboundFrom(next));
    provider.verdict.kind = kind;
    if (flood) {
        provider.verdict.kind = Kind::drop;
        for (std::uint32_t i = 0; i < options.limits.maxFlows; ++i) tracker.judge(inboundFrom(next++));
    }
    for (auto _ : state) benchmark::DoNotOptimize(tracker.judge(inboundFrom(next++)));
    state.counters["flows_after"] = static_cast<double>(tracker.flowCount());
}

// Allowed flows are not kept, so the table stays at its size.
void BM_NewFlowBelowBound(benchmark::State& state) { judgeNewFlows(state, Kind::allow, false); }
BENCHMARK(BM_NewFlowBelowBound)->Arg(32768)->Unit(benchmark::kMicrosecond);

// Each kept flow makes the least recently active one give way.
void BM_NewFlowAtBound(benchmark::State& state) { judgeNewFlows(state, Kind::filterData, false); }
BENCHMARK(BM_NewFlowAtBound)->Arg(65536)->Unit(benchmark::kMicrosecond);

// Never-seen spoofed sources, all dropped, into a table whose remembered drops are full.
void BM_NewFlowSpoofedFlood(benchmark::State& state) { judgeNewFlows(state, Kind::drop, true); }
BENCHMARK(BM_NewFlowSpoofedFlood)->Arg(65536)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel::nfqueue::bench
