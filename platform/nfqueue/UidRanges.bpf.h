// The owner of a uid, as the daemon wrote the machine's subordinate uid ranges (UidRanges.h).
// Included once by each BPF object that bounds what one user may hold.
#include "UidRanges.h"

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 2 * QUORVEL_UID_RANGES);
    __type(key, __u32);
    __type(value, struct quorvel_uid_range);
} uid_ranges SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct quorvel_uid_range_set);
} uid_range_set SEC(".maps");

struct owner_search {
    __u32 uid;
    __u32 base;
    __u32 low;
    __u32 high;
    __u32 owner;
};

// One halving of the search.
static long owner_step(__u64 index, void *data) {
    struct owner_search *search = data;
    if (search->low >= search->high) return 1;
    __u32 middle = (search->low + search->high) / 2;
    __u32 at = search->base + middle;
    struct quorvel_uid_range *range = bpf_map_lookup_elem(&uid_ranges, &at);
    if (!range) return 1;
    if (search->uid < range->first) {
        search->high = middle;
    } else if (search->uid > range->last) {
        search->low = middle + 1;
    } else {
        search->owner = range->owner;
        return 1;
    }
    return 0;
}

// A binary search of the ranges in force: 13 halvings cover 4,096 ranges. A loop of the kernel's,
// so the verifier looks at one step only, in every program that asks.
static __always_inline __u32 owner_of(__u32 uid) {
    __u32 zero = 0;
    struct quorvel_uid_range_set *set = bpf_map_lookup_elem(&uid_range_set, &zero);
    if (!set || set->count == 0) return uid;
    struct owner_search search = {.uid = uid, .base = set->base, .low = 0, .high = set->count, .owner = uid};
    if (search.high > QUORVEL_UID_RANGES) search.high = QUORVEL_UID_RANGES;
    bpf_loop(13, owner_step, &search, 0);
    return search.owner;
}
