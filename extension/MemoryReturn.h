#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quorvel::extension {

/// Gives the memory a burst of work left free back to the system once the burst is over. The
/// allocator keeps what a load freed (per thread, among blocks still in use) and the daemon's RSS
/// would stay at its peak; handing it back costs a few milliseconds with the allocator's locks
/// held, so it is done only while the filter is quiet, never in the middle of a load.
class MemoryReturn {
public:
    struct Probes {
        /// Bytes freed but still held by the allocator.
        std::function<std::size_t()> heldFree;
        /// Gives them back.
        std::function<void()> giveBack;
    };
    /// Held free memory below this is not worth a pass.
    static constexpr std::size_t kWorthReturning = 1 << 20;
    /// Packets per tick below which the filter counts as quiet.
    static constexpr std::uint64_t kQuietPackets = 200;

    /// The allocator's own figures and malloc_trim.
    MemoryReturn();
    explicit MemoryReturn(Probes probes) : probes_(std::move(probes)) {}

    /// Called at a steady interval with a running count of the work done (packets judged):
    /// returns memory at the first quiet tick after a burst of work, when enough is held free.
    void tick(std::uint64_t work);

private:
    Probes probes_;
    std::uint64_t lastWork_ = 0;
    std::uint64_t sinceReturn_ = 0;
};

}  // namespace quorvel::extension
