#pragma once

#include <cstdint>

#include "platform/users/UidOwners.h"

namespace quorvel::nfqueue {

/// Writes `owners` into a BPF object's uid range maps (UidRanges.bpf.h): the new set beside the one
/// in force at `base`, then the switch to it, so the programs never see half of a set. Returns the
/// base of the set now in force. Past the maps' 4,096 ranges, uids count as themselves.
std::uint32_t writeUidRanges(int rangesFd, int setFd, const users::UidOwners& owners, std::uint32_t base);

}  // namespace quorvel::nfqueue
