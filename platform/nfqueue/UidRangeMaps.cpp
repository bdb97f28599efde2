/*
 * Copies the uid ranges into the half of the map not in use, then switches the programs to it with
 * one update.
 */
#include "platform/nfqueue/UidRangeMaps.h"

#ifdef QUORVEL_WITH_LIBBPF
#include <bpf/bpf.h>
#include <linux/types.h>

#include <algorithm>

#include "platform/nfqueue/UidRanges.h"
#endif

namespace quorvel::nfqueue {

#ifdef QUORVEL_WITH_LIBBPF

std::uint32_t writeUidRanges(int rangesFd, int setFd, const users::UidOwners& owners, std::uint32_t base) {
    // From base 0 the new set goes to 4096 and up; from 4096 it goes back to 0.
    const std::uint32_t next = base == 0 ? QUORVEL_UID_RANGES : 0;
    const auto& ranges = owners.ranges();
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(ranges.size(), QUORVEL_UID_RANGES));
    for (std::uint32_t i = 0; i < count; ++i) {
        const quorvel_uid_range range{ranges[i].first, ranges[i].last, ranges[i].owner, 0};
        const std::uint32_t at = next + i;
        bpf_map_update_elem(rangesFd, &at, &range, BPF_ANY);
    }
    const quorvel_uid_range_set set{next, count};
    const std::uint32_t zero = 0;
    // Written last, once the ranges are in place. If it fails, the old base stays in force and the
    // next call writes the same spare half again.
    if (bpf_map_update_elem(setFd, &zero, &set, BPF_ANY) != 0) return base;
    return next;
}

#else

std::uint32_t writeUidRanges(int, int, const users::UidOwners&, std::uint32_t base) { return base; }

#endif

}  // namespace quorvel::nfqueue
