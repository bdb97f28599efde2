// Counts, per socket, the application's bytes in and out (above the transport header) and records
// the process that owns the socket, so the daemon can total the traffic of every process, also of
// those whose sockets opened and closed between two of its looks. Attached to the cgroup v2 hooks
// of a cgroup; every program lets the packet or operation proceed.
//
// Where the figures are not exact:
// - TCP out counts each byte of the stream once when it first leaves (a retransmission is not
//   counted again), so bytes never acknowledged still count; the kernel's own counters count acked
//   bytes. TCP in is the kernel's count of in-order bytes received, read as each packet arrives
//   and again at each change of the connection's state: bytes the socket takes in later (from its
//   backlog, while the program holds it) count with a later packet, and at the latest when the
//   connection closes.
// - UDP and ICMP count every datagram that passes the hook, also one the receiving socket then
//   drops because its buffer is full.
// - IPv6 packets with more than a few extension headers are not counted.
// - A socket made before the programs were attached is not counted, nor an accepted TCP socket
//   whose port was bound before then, nor a socket made while its user holds a full share of
//   counters (USER_SHARE).
//
// The layouts of the records below are mirrored in SocketTraffic.cpp.

#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "UidRanges.bpf.h"

#define AF_INET 2
#define AF_INET6 10
#define ETH_P_IP 0x0800
#define ETH_P_IPV6 0x86DD
#define IPPROTO_ICMP 1
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_ICMPV6 58
#define TCP_ESTABLISHED 1
#define TCP_SYN_RECV 3
#define TCP_CLOSE 7
#define TCP_CLOSE_WAIT 8
#define TCP_LISTEN 10
#define TCP_CLOSING 11
#define NEXTHDR_HOP 0
#define NEXTHDR_ROUTING 43
#define NEXTHDR_FRAGMENT 44
#define NEXTHDR_DEST 60
#define IPV6_EXTENSIONS 4
#define ICMP_HEADER 8
#define UDP_HEADER 8
#define OUT_HOLES 4
// Counters for a million sockets at most, and no user but root more than a sixteenth of them: one
// user's flood of sockets leaves room for everyone else's, and goes uncounted past its share.
#define MAX_SOCKETS (1 << 20)
#define USER_SHARE (1 << 16)


struct owner {
    __u64 start_ns;  // the process's start, nanoseconds after boot (its /proc start time)
    __u64 exe_dev;   // the kernel's dev_t of the executable's file system
    __u64 exe_ino;
    __u32 tgid;
    __u32 uid;
    char comm[16];
};

struct traffic {
    struct owner owner;
    __u64 bytes_in;
    __u64 bytes_out;
    __u32 out_next;  // TCP: the sequence number after the last byte counted out
    __u8 protocol;
    // One byte each, written by different hooks on different CPUs.
    __u8 closed;       // the socket's file is released
    __u8 out_started;  // out_next is set
    __u8 fin_in;       // the peer's FIN was seen
    __u8 peer[16];     // the address it connected to (IPv4 as IPv4-mapped IPv6), when has_peer
    __u8 has_peer;
    // Nothing more will be counted: the file is released and a TCP connection has reached its
    // end (or never started); a datagram socket's last datagrams may still be on their way.
    __u8 final;
    __u8 pad[2];
    __u32 share_uid;  // the user whose share the entry takes: a subordinate uid's owner
    // TCP out: ranges of sequence numbers below out_next not yet sent, which a segment sent out of
    // order skipped; empty where start equals end.
    __u32 hole_start[OUT_HOLES];
    __u32 hole_end[OUT_HOLES];
};

struct port_key {
    __u16 port;  // host order
    __u8 protocol;
    __u8 pad;
};

// Counters outlive their socket: the daemon deletes an entry only after folding its last figures
// into the owner's totals. Not an LRU map, so live counters are never dropped silently; an entry is
// allocated only when a socket is made, within its owner's share.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, MAX_SOCKETS);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, __u64);  // socket cookie
    __type(value, struct traffic);
} traffic SEC(".maps");

// Entries ever made for each user (a subordinate uid counts as its range's owner) and, written by the daemon alone as it deletes
// them, those deleted: a user holds the difference. Two counts rather than one, so that neither
// side needs to change a number the other one writes.
#define USER_COUNTS(name)                      \
    struct {                                   \
        __uint(type, BPF_MAP_TYPE_HASH);       \
        __uint(max_entries, 65536);            \
        __uint(map_flags, BPF_F_NO_PREALLOC);  \
        __type(key, __u32);                    \
        __type(value, __u64);                  \
    } name SEC(".maps")
USER_COUNTS(user_made);
USER_COUNTS(user_freed);

// Sockets released so far, per processor: a collection finds nothing to delete unless it grew.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} released SEC(".maps");

// The owner of each bound TCP port, for the connections accepted on it: an accepted socket is not
// made by a process (no sock_create), but belongs to the process that listens.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, struct port_key);
    __type(value, struct owner);
} listeners SEC(".maps");

static __always_inline void fill_owner(struct owner *o) {
    __u64 id = bpf_get_current_pid_tgid();
    o->tgid = id >> 32;
    o->uid = (__u32)bpf_get_current_uid_gid();
    bpf_get_current_comm(o->comm, sizeof o->comm);
    struct task_struct *task = (struct task_struct *)bpf_get_current_task();
    o->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    struct file *exe = BPF_CORE_READ(task, mm, exe_file);
    if (!exe) return;
    o->exe_dev = BPF_CORE_READ(exe, f_inode, i_sb, s_dev);
    o->exe_ino = BPF_CORE_READ(exe, f_inode, i_ino);
}

static __always_inline int counted(__u32 family, __u32 protocol) {
    return (family == AF_INET || family == AF_INET6) &&
           (protocol == IPPROTO_TCP || protocol == IPPROTO_UDP || protocol == IPPROTO_ICMP ||
            protocol == IPPROTO_ICMPV6);
}

// Counts a new entry against its user's share; false when the share is used up.
static __always_inline int take_share(__u32 uid) {
    __u64 *made = bpf_map_lookup_elem(&user_made, &uid);
    if (!made) {
        __u64 zero = 0;
        bpf_map_update_elem(&user_made, &uid, &zero, BPF_NOEXIST);
        made = bpf_map_lookup_elem(&user_made, &uid);
        if (!made) return 0;
    }
    __u64 *freed = bpf_map_lookup_elem(&user_freed, &uid);
    if (uid != 0 && *made - (freed ? *freed : 0) >= USER_SHARE) return 0;
    __sync_fetch_and_add(made, 1);
    return 1;
}

static __always_inline void add_entry(__u64 cookie, struct traffic *t) {
    __u32 uid = owner_of(t->owner.uid);
    t->share_uid = uid;
    if (!take_share(uid)) return;
    if (bpf_map_update_elem(&traffic, &cookie, t, BPF_NOEXIST) == 0) return;
    __u64 *made = bpf_map_lookup_elem(&user_made, &uid);
    if (made) __sync_fetch_and_sub(made, 1);
}

SEC("cgroup/sock_create")
int count_create(struct bpf_sock *sk) {
    if (!counted(sk->family, sk->protocol)) return 1;
    __u64 cookie = bpf_get_socket_cookie(sk);
    struct traffic t = {};
    fill_owner(&t.owner);
    t.protocol = sk->protocol;
    add_entry(cookie, &t);
    return 1;
}

static __always_inline void remember_listener(struct bpf_sock *sk) {
    if (sk->protocol != IPPROTO_TCP) return;
    __u64 cookie = bpf_get_socket_cookie(sk);
    struct traffic *t = bpf_map_lookup_elem(&traffic, &cookie);
    if (!t) return;
    struct port_key key = {};
    key.port = sk->src_port;
    key.protocol = IPPROTO_TCP;
    struct owner copy = t->owner;
    bpf_map_update_elem(&listeners, &key, &copy, BPF_ANY);
}

SEC("cgroup/post_bind4")
int count_bind4(struct bpf_sock *sk) {
    remember_listener(sk);
    return 1;
}

SEC("cgroup/post_bind6")
int count_bind6(struct bpf_sock *sk) {
    remember_listener(sk);
    return 1;
}

// The socket's file is gone. A TCP connection still sends and receives what is left of it until
// it reaches its close (below); one that is closed already, or only listened, counts nothing more.
SEC("cgroup/sock_release")
int count_release(struct bpf_sock *sk) {
    __u64 cookie = bpf_get_socket_cookie(sk);
    struct traffic *t = bpf_map_lookup_elem(&traffic, &cookie);
    if (!t) return 1;
    t->closed = 1;
    __u32 zero = 0;
    __u64 *count = bpf_map_lookup_elem(&released, &zero);
    if (count) *count += 1;
    __u32 state = sk->state;
    if (t->protocol != IPPROTO_TCP || state == TCP_CLOSE || state == TCP_LISTEN) t->final = 1;
    return 1;
}

static __always_inline void set_peer4(struct traffic *t, __u32 address) {
    __builtin_memset(t->peer, 0, 10);
    t->peer[10] = 0xff;
    t->peer[11] = 0xff;
    __builtin_memcpy(&t->peer[12], &address, 4);
    t->has_peer = 1;
}

static __always_inline void set_peer6(struct traffic *t, const __u32 *address) {
    __u32 words[4] = {address[0], address[1], address[2], address[3]};
    __builtin_memcpy(t->peer, words, 16);
    t->has_peer = 1;
}

// The address a socket connects to (TCP, or a UDP socket given a default peer), for the
// application's view of each process's connections.
SEC("cgroup/connect4")
int count_connect4(struct bpf_sock_addr *ctx) {
    __u64 cookie = bpf_get_socket_cookie(ctx);
    struct traffic *t = bpf_map_lookup_elem(&traffic, &cookie);
    if (t) set_peer4(t, ctx->user_ip4);
    return 1;
}

SEC("cgroup/connect6")
int count_connect6(struct bpf_sock_addr *ctx) {
    __u64 cookie = bpf_get_socket_cookie(ctx);
    struct traffic *t = bpf_map_lookup_elem(&traffic, &cookie);
    if (!t) return 1;
    __u32 address[4] = {ctx->user_ip6[0], ctx->user_ip6[1], ctx->user_ip6[2], ctx->user_ip6[3]};
    set_peer6(t, address);
    return 1;
}

// An accepted connection seen for the first time, while its file can still be open (after release
// a socket is in none of these states): counted for its port's listener.
static __always_inline struct traffic *adopt(struct bpf_sock *sk, __u64 cookie) {
    if (sk->protocol != IPPROTO_TCP) return 0;
    __u32 state = sk->state;
    if (state != TCP_ESTABLISHED && state != TCP_SYN_RECV && state != TCP_CLOSE_WAIT) return 0;
    struct port_key key = {};
    key.port = sk->src_port;
    key.protocol = IPPROTO_TCP;
    struct owner *o = bpf_map_lookup_elem(&listeners, &key);
    if (!o) return 0;
    struct traffic t = {};
    t.owner = *o;
    t.protocol = IPPROTO_TCP;
    if (sk->family == AF_INET) {
        set_peer4(&t, sk->dst_ip4);
    } else {
        __u32 address[4] = {sk->dst_ip6[0], sk->dst_ip6[1], sk->dst_ip6[2], sk->dst_ip6[3]};
        set_peer6(&t, address);
    }
    add_entry(cookie, &t);
    return bpf_map_lookup_elem(&traffic, &cookie);
}

struct transport {
    __u32 payload;
    __u32 seq;  // TCP only
    __u8 protocol;
    __u8 syn;
    __u8 fin;
};

// `length` bytes of the packet at `offset`: read in place where they are in the linear part (the
// headers nearly always are), which is cheaper than the helper.
static __always_inline int read(struct __sk_buff *skb, __u32 offset, void *to, __u32 length) {
    void *data = (void *)(long)skb->data;
    void *end = (void *)(long)skb->data_end;
    offset &= 511;
    if (data + offset + length <= end) {
        __builtin_memcpy(to, data + offset, length);
        return 1;
    }
    return bpf_skb_load_bytes(skb, offset, to, length) == 0;
}

// The transport protocol and the payload above its header, for the whole packet (a segmentation
// or receive offload super-packet holds one set of headers). The packet starts at its IP header.
static __always_inline int parse(struct __sk_buff *skb, struct transport *out) {
    __u32 offset;
    if (skb->protocol == bpf_htons(ETH_P_IP)) {
        __u8 ip[10];
        if (!read(skb, 0, ip, sizeof ip)) return 0;
        out->protocol = ip[9];
        offset = (ip[0] & 0x0f) * 4;
    } else if (skb->protocol == bpf_htons(ETH_P_IPV6)) {
        if (!read(skb, 6, &out->protocol, 1)) return 0;
        offset = 40;
        // Extension headers, such as the hop-by-hop jumbo payload option that a super-packet over
        // 64 KiB carries: skipped, a few deep.
        for (int i = 0; i < IPV6_EXTENSIONS; i++) {
            __u8 next = out->protocol;
            if (next != NEXTHDR_HOP && next != NEXTHDR_ROUTING && next != NEXTHDR_DEST && next != NEXTHDR_FRAGMENT) {
                break;
            }
            __u8 header[2];
            if (!read(skb, offset, header, 2)) return 0;
            out->protocol = header[0];
            offset += next == NEXTHDR_FRAGMENT ? 8 : (header[1] + 1) * 8;
        }
    } else {
        return 0;
    }
    __u32 header;
    if (out->protocol == IPPROTO_TCP) {
        struct tcphdr tcp;
        if (!read(skb, offset, &tcp, sizeof tcp)) return 0;
        header = tcp.doff * 4;
        out->seq = bpf_ntohl(tcp.seq);
        out->syn = tcp.syn;
        out->fin = tcp.fin;
    } else if (out->protocol == IPPROTO_UDP) {
        header = UDP_HEADER;
    } else if (out->protocol == IPPROTO_ICMP || out->protocol == IPPROTO_ICMPV6) {
        header = ICMP_HEADER;
    } else {
        return 0;
    }
    if (skb->len < offset + header) return 0;
    out->payload = skb->len - offset - header;
    return 1;
}

static __always_inline void raise(__u64 *counter, __u64 value) {
    if (value > *counter) *counter = value;
}

static __always_inline int before(__u32 a, __u32 b) { return (__s32)(a - b) < 0; }

// Bytes of a TCP segment sent out that were never sent before: those past the furthest sequence
// number sent so far, and those that fill a range a segment sent out of order skipped (held back on
// its way, by a queue or a reordering device, and sent after later ones). Anything else is a
// retransmission, no new traffic. A SYN takes one sequence number. The socket's sends are
// serialised by its lock, so this needs no atomics.
static __always_inline void count_out(struct traffic *t, __u32 start, __u32 payload) {
    __u32 end = start + payload;
    if (!t->out_started) {
        t->bytes_out += payload;
        t->out_next = end;
        t->out_started = 1;
        return;
    }
    __u32 next = t->out_next;
    if (before(next, end)) {
        if (before(next, start)) {
            // A range skipped: remembered, where there is room, for when it comes.
            for (int i = 0; i < OUT_HOLES; i++) {
                if (t->hole_start[i] != t->hole_end[i]) continue;
                t->hole_start[i] = next;
                t->hole_end[i] = start;
                break;
            }
            t->bytes_out += payload;
        } else {
            t->bytes_out += end - next;
        }
        t->out_next = end;
    }
    // The part below what was sent before may fill a skipped range.
    __u32 low_end = before(end, next) ? end : next;
    for (int i = 0; i < OUT_HOLES; i++) {
        __u32 hole_start = t->hole_start[i], hole_end = t->hole_end[i];
        if (hole_start == hole_end) continue;
        __u32 from = before(start, hole_start) ? hole_start : start;
        __u32 to = before(low_end, hole_end) ? low_end : hole_end;
        if (!before(from, to)) continue;
        t->bytes_out += to - from;
        if (from == hole_start) {
            t->hole_start[i] = to;
        } else if (to == hole_end) {
            t->hole_end[i] = from;
        } else {
            // Filled in its middle: the first part stays, the rest goes where there is room.
            t->hole_end[i] = from;
            for (int j = 0; j < OUT_HOLES; j++) {
                if (t->hole_start[j] != t->hole_end[j]) continue;
                t->hole_start[j] = to;
                t->hole_end[j] = hole_end;
                break;
            }
        }
    }
}

static __always_inline int count(struct __sk_buff *skb, int egress) {
    // A packet without payload changes nothing, with one exception: the peer's FIN. That passes
    // over most packets of a transfer (the acknowledgements) before any map is looked at.
    struct transport p = {};
    if (!parse(skb, &p)) return 1;
    if (p.payload == 0 && (egress || !p.fin)) return 1;
    // Request and time-wait sockets carry no data of an application.
    struct bpf_sock *sk = skb->sk;
    if (!sk) return 1;
    sk = bpf_sk_fullsock(sk);
    if (!sk) return 1;
    __u64 cookie = bpf_get_socket_cookie(skb);
    if (cookie == 0) return 1;
    struct traffic *t = bpf_map_lookup_elem(&traffic, &cookie);
    if (!t) {
        t = adopt(sk, cookie);
        if (!t) return 1;
    }
    if (p.protocol != IPPROTO_TCP) {
        __sync_fetch_and_add(egress ? &t->bytes_out : &t->bytes_in, p.payload);
        return 1;
    }
    if (egress) {
        count_out(t, p.seq + p.syn, p.payload);
        return 1;
    }
    // In: the kernel's count of in-order bytes, with this packet's bytes when they come next (the
    // packet is judged here before the socket takes it). Duplicates and bytes out of order count
    // once the gap before them is filled. The kernel's count includes the peer's FIN, which is no
    // data.
    struct bpf_tcp_sock *tcp = bpf_tcp_sock(sk);
    if (!tcp) return 1;
    __u64 received = tcp->bytes_received;
    if (t->fin_in && received > 0) received -= 1;
    if (p.seq == tcp->rcv_nxt) received += p.payload;
    raise(&t->bytes_in, received);
    if (p.fin) t->fin_in = 1;
    return 1;
}

// Every change of a TCP connection's state, from its connect or accept on: the connection's last
// received bytes may be in no packet's reading (taken in from the backlog after the last one
// arrived), and it closes through such a change.
SEC("sockops")
int count_state(struct bpf_sock_ops *ops) {
    switch (ops->op) {
    case BPF_SOCK_OPS_TCP_CONNECT_CB:
    case BPF_SOCK_OPS_PASSIVE_ESTABLISHED_CB:
        bpf_sock_ops_cb_flags_set(ops, ops->bpf_sock_ops_cb_flags | BPF_SOCK_OPS_STATE_CB_FLAG);
        return 1;
    case BPF_SOCK_OPS_STATE_CB:
        break;
    default:
        return 1;
    }
    __u64 cookie = bpf_get_socket_cookie(ops);
    struct traffic *t = bpf_map_lookup_elem(&traffic, &cookie);
    if (!t) return 1;
    // These states are reached by the peer's FIN, which the received count holds as a byte.
    __u32 state = ops->args[1];
    if (state == TCP_CLOSE_WAIT || state == TCP_CLOSING) t->fin_in = 1;
    __u64 received = ops->bytes_received;
    if (t->fin_in && received > 0) received -= 1;
    raise(&t->bytes_in, received);
    // Its file gone and the connection over (a time-wait socket carries no data): nothing more
    // is counted.
    if (state == TCP_CLOSE && t->closed) t->final = 1;
    return 1;
}

SEC("cgroup_skb/egress")
int count_egress(struct __sk_buff *skb) { return count(skb, 1); }

SEC("cgroup_skb/ingress")
int count_ingress(struct __sk_buff *skb) { return count(skb, 0); }

char LICENSE[] SEC("license") = "GPL";
