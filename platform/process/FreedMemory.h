#pragma once

namespace quorvel::process {

/// Gives the pages of memory this process has freed back to the system. The allocator keeps
/// freed memory for reuse, and memory freed among blocks still in use (a large message decoded
/// into many small strings, then dropped) stays counted to the process for good: call this after
/// letting go of something large. Costs up to a few milliseconds with a large heap.
void returnFreedMemory();

}  // namespace quorvel::process
