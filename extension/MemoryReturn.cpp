#include "extension/MemoryReturn.h"

#include <malloc.h>

#include "platform/process/FreedMemory.h"

namespace quorvel::extension {

MemoryReturn::MemoryReturn()
    : MemoryReturn(Probes{
          .heldFree = [] { return ::mallinfo2().fordblks; },
          .giveBack = [] { process::returnFreedMemory(); },
      }) {}

void MemoryReturn::tick(std::uint64_t work) {
    const std::uint64_t done = work - lastWork_;
    lastWork_ = work;
    sinceReturn_ += done;
    // Once after each burst: what was given back still shows as held free.
    if (done >= kQuietPackets || sinceReturn_ < kQuietPackets) return;
    sinceReturn_ = 0;
    if (probes_.heldFree() >= kWorthReturning) probes_.giveBack();
}

}  // namespace quorvel::extension
