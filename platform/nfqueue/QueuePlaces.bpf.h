// Places in the daemon's queue, held per user (a subordinate uid counts as its range's owner) for
// each packet from the moment it is sent to the queue until it comes back judged. So no flood fills
// the queue for everyone: its packets in it at once never pass the cap, and while the queue is
// contended (another user has packets waiting, or it is filled past a level) no user but root holds
// more than the budget, which shrinks as more users wait. On a quiet machine one user's burst takes
// the places it needs. The daemon takes the waiting users' packets in turn. Included once by
// SocketAttribution.bpf.c, after the settings.

// Packets in the queue at once: a little under the queue's own length, so the kernel never finds
// it full (and loses a packet without it coming back); from how many on every user is held to the
// budget; and the budget.
#define QUEUE_CAP 16320
#define QUEUE_CONTENDED 4096
#define QUEUE_BUDGET 512

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 65536);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, __u32);  // the user
    __type(value, struct quorvel_user_queue);
} user_queue SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct quorvel_queue_totals);
} queue_totals SEC(".maps");

// The user a packet's place is held for: the same when it is sent to the queue and when it comes
// back, as both read it from the packet's own socket.
static __always_inline __u32 queue_user(struct __sk_buff *skb) { return owner_of(bpf_get_socket_uid(skb)); }

// One less, never below zero; the count before.
static __always_inline __u64 take_one(__u64 *counter) {
    for (int i = 0; i < 8; i++) {
        __u64 before = *(volatile __u64 *)counter;
        if (before == 0) return 0;
        if (__sync_val_compare_and_swap(counter, before, before - 1) == before) return before;
    }
    return 0;
}

// Takes a place for a packet of `user`; false when there is none for it now.
static __always_inline int take_queue_place(__u32 user, __u64 now) {
    __u32 zero = 0;
    struct quorvel_queue_totals *totals = bpf_map_lookup_elem(&queue_totals, &zero);
    struct quorvel_config *cfg = settings();
    if (!totals || !cfg) return 0;
    __u64 cap = bound(cfg->queue_cap, QUEUE_CAP);
    __u64 all = totals->waiting;
    if (all >= cap) return 0;
    struct quorvel_user_queue *q = bpf_map_lookup_elem(&user_queue, &user);
    if (!q) {
        struct quorvel_user_queue fresh = {};
        bpf_map_update_elem(&user_queue, &user, &fresh, BPF_NOEXIST);
        q = bpf_map_lookup_elem(&user_queue, &user);
        if (!q) return 0;
    }
    // Root's packets are held only to the cap (root may do anything), but make the queue contended
    // for the others.
    if (user != 0) {
        __u64 mine = q->waiting;
        // May be below zero for a moment: a user's count can be given back to zero, and its user
        // struck off, before the take that made it one counted the user in.
        __s64 counted = (__s64)totals->users_waiting;
        __u64 users = counted > 0 ? (__u64)counted : 0;
        __u64 others = users > (mine > 0 ? 1 : 0);
        if (others || all >= bound(cfg->queue_contended, QUEUE_CONTENDED)) {
            // Room for one more user beside those waiting.
            __u64 budget = bound(cfg->queue_budget, QUEUE_BUDGET);
            __u64 fair = cap / (users + 1);
            if (mine >= (budget < fair ? budget : fair)) return 0;
        }
    }
    if (__sync_fetch_and_add(&q->waiting, 1) == 0) __sync_fetch_and_add(&totals->users_waiting, 1);
    q->last_ns = now;
    __sync_fetch_and_add(&totals->waiting, 1);
    return 1;
}

// Gives back the place of a packet that came back from the queue.
static __always_inline void give_queue_place(__u32 user) {
    __u32 zero = 0;
    struct quorvel_queue_totals *totals = bpf_map_lookup_elem(&queue_totals, &zero);
    if (!totals) return;
    take_one(&totals->waiting);
    struct quorvel_user_queue *q = bpf_map_lookup_elem(&user_queue, &user);
    // Struck off without the floor at zero: held at zero, a give-back that runs ahead of the take
    // counting the user in would leave the user counted for good.
    if (q && take_one(&q->waiting) == 1) __sync_fetch_and_add(&totals->users_waiting, -1);
}
