// The data limit: the bytes of sockets whose verdict counts against it are added up, and past the
// limit dropped. Included once by SocketAttribution.bpf.c, after the verdicts and settings.

// The data limit's count is shared in batches of this many bytes while this many processors' batches
// stay clear of the limit.
#define QUOTA_BATCH (64 * 1024)
#define QUOTA_PROCESSORS 64

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} quota_used SEC(".maps");

// Counted traffic not yet added to `quota_used`, per processor: the shared count is touched once in
// a while, not for every packet of a fast transfer on two processors.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} quota_unsent SEC(".maps");

// Adds the packet's payload to the counted traffic when its socket's bytes count against the data
// limit, and drops it past the limit. Retransmissions count again: they cost the metered network
// as much.
static __always_inline int meter(struct __sk_buff *skb, int egress) {
    struct quorvel_config *cfg = settings();
    if (!cfg || !(cfg->flags & QUORVEL_CONFIG_FILTERING) || cfg->quota_limit < 0) return 1;
    __u64 cookie = bpf_get_socket_cookie(skb);
    if (cookie == 0) return 1;
    struct quorvel_verdict *v = verdict_of(cookie);
    if (!v || v->generation != cfg->generation) return 1;
    if (!((v->verdict[0] | v->verdict[1]) & QUORVEL_VERDICT_QUOTA)) return 1;
    __u32 payload = 0;
    __u8 peer[16];
    if (!payload_of(skb, egress, &payload, peer) || payload == 0) return 1;
    int cls = quorvel_destination_class(peer, (cfg->flags & QUORVEL_CONFIG_LOCAL_AS_LOOPBACK) != 0);
    if (!(v->verdict[cls & 1] & QUORVEL_VERDICT_QUOTA)) return 1;
    __u32 zero = 0;
    __u64 *used = bpf_map_lookup_elem(&quota_used, &zero);
    __u64 *unsent = bpf_map_lookup_elem(&quota_unsent, &zero);
    if (!used || !unsent) return 1;
    __u64 limit = (__u64)cfg->quota_limit;
    __u64 mine = *unsent + payload;
    // Far from the limit, in batches; near it, every packet, so no processor's batch passes it.
    if (mine < QUOTA_BATCH && *used + (__u64)QUOTA_BATCH * QUOTA_PROCESSORS < limit) {
        *unsent = mine;
        return 1;
    }
    *unsent = 0;
    __u64 before = __sync_fetch_and_add(used, mine);
    // The packet that reaches the limit, to the byte, is one too many: the limit is used up.
    if (before + mine < limit) return 1;
    if (before < limit) {
        struct quorvel_event event = {.kind = QUORVEL_EVENT_QUOTA_USED, .generation = cfg->generation};
        bpf_ringbuf_output(&events, &event, sizeof event, 0);
    }
    return 0;
}

SEC("cgroup_skb/egress")
int meter_egress(struct __sk_buff *skb) { return meter(skb, 1); }

SEC("cgroup_skb/ingress")
int meter_ingress(struct __sk_buff *skb) { return meter(skb, 0); }
