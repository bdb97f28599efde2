// Knows, for every packet a local socket sends, exactly which socket sent it, and judges it by that
// socket's own verdict:
// - the socket hooks record, per socket, the process that created it and the one that first
//   connected or sent on it, at that moment, for as long as the socket lives (a record is never
//   pushed out by other sockets: each user holds at most a fixed share of them);
// - socket filter programs, run by the daemon's netfilter rules on the way out, let a socket's
//   packets pass or drop them by the verdict the daemon gave that socket, and hand the packets of
//   sockets without one to the daemon's queue, naming their socket (`pending`);
// - packets the daemon lets back are counted per socket, so no later packet of a socket overtakes
//   one of its packets that still waits in the queue;
// - the bytes of sockets whose verdict counts against the data limit are added up, and past the
//   limit dropped.
// Attached to the cgroup v2 hooks of a cgroup; the socket hooks let every operation proceed.

#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "AttributionRecords.h"
#include "DestinationClass.h"
#include "PacketHeaders.bpf.h"
#include "UidRanges.bpf.h"

// Paths are written backwards into the first half of twice this space, so every masked offset
// stays in bounds for the verifier; longer paths are not recorded.
#define PATH_SPACE 1024
#define NAME_MASK 255
#define PATH_DEPTH 48

// Records for a million sockets at most. A user (a subordinate uid counts as its range's owner)
// holds at most a sixteenth of them; the users together leave root a sixteenth; and while they
// hold more than the pool, only a user below the guarantee gets a new one, so the last quarter of
// what the users may hold stays for the users who hold little. A user's socket that cannot be
// recorded is not made while the programs are attached: a socket nothing is recorded of could be
// judged by whoever holds it when it sends.
#define MAX_SOCKETS (1 << 20)
#define USER_SHARE (1 << 16)
#define USER_GUARANTEE 4096
#define USERS_CAP (MAX_SOCKETS - (1 << 16))
#define USERS_POOL (USERS_CAP - (1 << 18))
// A packet of a socket waiting this long in the queue no longer holds back its socket's later ones.
#define QUEUE_PATIENCE_NS 1000000000ULL
#define MAX_PENDING (1 << 16)
#define TCP_SYN 0x02
#define TCP_ACK 0x10
#define TCP_FIN 0x01

struct exe_key {
    __u64 dev;
    __u64 ino;
};

struct exe_path {
    __u32 start;   // offset of the path text in `text`
    __u32 length;  // without terminating zero
    char text[2 * PATH_SPACE];
};

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, MAX_SOCKETS);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, __u64);  // socket cookie
    __type(value, struct quorvel_socket);
} sockets SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 65536);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, __u32);  // the user: a uid, a subordinate uid's owner
    __type(value, __u64);
} user_sockets SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct quorvel_record_totals);
} record_totals SEC(".maps");

// Written by the daemon, removed with their socket: no one's sockets push out another's verdicts.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, MAX_SOCKETS + (1 << 16));
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, __u64);  // socket cookie
    __type(value, struct quorvel_verdict);
} verdicts SEC(".maps");

// The verdicts of closed TCP connections, for what they still send as they go (a reset, the last
// acknowledgements). One pushed out only makes its connection ask again.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, __u64);  // socket cookie
    __type(value, struct quorvel_verdict);
} closed_verdicts SEC(".maps");

static __always_inline struct quorvel_verdict *verdict_of(__u64 cookie) {
    struct quorvel_verdict *v = bpf_map_lookup_elem(&verdicts, &cookie);
    return v ? v : bpf_map_lookup_elem(&closed_verdicts, &cookie);
}

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct quorvel_config);
} settings_map SEC(".maps");

// An entry goes when the daemon takes the packets filed under it; one whose packets the kernel lost
// on their way into the queue goes when the daemon finds the queue empty. What one user's packets
// can hold at once is bounded by their places in the queue.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, MAX_PENDING);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, struct quorvel_pending_key);
    __type(value, struct quorvel_pending);
} pending SEC(".maps");

// A listener's own cookie, handed to the sockets the kernel accepts for it.
struct {
    __uint(type, BPF_MAP_TYPE_SK_STORAGE);
    __uint(map_flags, BPF_F_NO_PREALLOC | BPF_F_CLONE);
    __type(key, int);
    __type(value, __u64);
} listener_cookie SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 1 << 16);
} events SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 1024);
    __type(key, struct exe_key);
    __type(value, struct exe_path);
} exe_paths SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct exe_path);
} scratch SEC(".maps");

static __always_inline struct quorvel_config *settings(void) {
    __u32 zero = 0;
    return bpf_map_lookup_elem(&settings_map, &zero);
}

// A bound the daemon set, else the programs' own.
static __always_inline __u64 bound(__u32 set, __u64 otherwise) { return set ? set : otherwise; }

#include "QueuePlaces.bpf.h"

struct walk {
    struct dentry *dentry;
    struct mount *mnt;
    struct exe_path *out;
    __u32 pos;
    int complete;
    int failed;
};

// One step up from `dentry`: a name written in front of what is there, or a mount crossed.
static long walk_step(__u64 index, void *data) {
    struct walk *w = data;
    struct dentry *dentry = w->dentry;
    struct mount *mnt = w->mnt;
    struct dentry *parent = BPF_CORE_READ(dentry, d_parent);
    struct dentry *root = BPF_CORE_READ(mnt, mnt.mnt_root);
    if (dentry == root || dentry == parent) {
        struct mount *up = BPF_CORE_READ(mnt, mnt_parent);
        if (dentry != root || up == mnt) {
            w->complete = 1;
            return 1;
        }
        w->dentry = BPF_CORE_READ(mnt, mnt_mountpoint);
        w->mnt = up;
        return 0;
    }
    struct qstr name = BPF_CORE_READ(dentry, d_name);
    __u32 length = name.len;
    if (length > NAME_MASK || length + 1 > w->pos) {
        w->failed = 1;
        return 1;
    }
    w->pos -= length + 1;
    __u32 at = w->pos & (PATH_SPACE - 1);
    if (bpf_probe_read_kernel(&w->out->text[at + 1], length & NAME_MASK, name.name) != 0) {
        w->failed = 1;
        return 1;
    }
    w->out->text[at] = '/';
    w->dentry = parent;
    return 0;
}

// The executable's path as the kernel names it from the process's root, recorded once per file so
// a process that exits at once is still known by name.
static __always_inline void record_path(struct file *exe, const struct exe_key *key) {
    if (bpf_map_lookup_elem(&exe_paths, key)) return;
    __u32 zero = 0;
    struct exe_path *out = bpf_map_lookup_elem(&scratch, &zero);
    if (!out) return;
    struct vfsmount *vfsmnt = BPF_CORE_READ(exe, f_path.mnt);
    struct walk w = {};
    w.dentry = BPF_CORE_READ(exe, f_path.dentry);
    w.mnt = container_of(vfsmnt, struct mount, mnt);
    w.out = out;
    w.pos = PATH_SPACE;
    bpf_loop(PATH_DEPTH, walk_step, &w, 0);
    if (!w.complete || w.failed || w.pos >= PATH_SPACE) return;
    out->start = w.pos;
    out->length = PATH_SPACE - w.pos;
    bpf_map_update_elem(&exe_paths, key, out, BPF_NOEXIST);
}

// The current process, `recorded` left to the caller.
// Read from the task itself: the socket operations' programs (listening) may not ask for the
// current process's ids on every kernel, while they may read its task.
static __always_inline void fill(struct quorvel_process *p) {
    struct task_struct *task = (struct task_struct *)bpf_get_current_task();
    p->tgid = BPF_CORE_READ(task, tgid);
    p->uid = BPF_CORE_READ(task, cred, uid.val);
    struct file *exe = BPF_CORE_READ(task, mm, exe_file);
    if (!exe) return;
    struct exe_key key = {};
    key.dev = BPF_CORE_READ(exe, f_inode, i_sb, s_dev);
    key.ino = BPF_CORE_READ(exe, f_inode, i_ino);
    p->exe_dev = key.dev;
    p->exe_ino = key.ino;
    struct vfsmount *vfsmnt = BPF_CORE_READ(exe, f_path.mnt);
    struct mount *mnt = container_of(vfsmnt, struct mount, mnt);
    p->exe_mnt_id = BPF_CORE_READ(mnt, mnt_id);
    record_path(exe, &key);
}

// Counts a new record against its user's share and the users' part of the map; false when there is
// no room for it. Root is held only to the map's size.
static __always_inline int take_share(__u32 user) {
    __u64 *count = bpf_map_lookup_elem(&user_sockets, &user);
    if (!count) {
        __u64 zero = 0;
        bpf_map_update_elem(&user_sockets, &user, &zero, BPF_NOEXIST);
        count = bpf_map_lookup_elem(&user_sockets, &user);
        if (!count) return 0;
    }
    __u32 zero = 0;
    struct quorvel_record_totals *totals = bpf_map_lookup_elem(&record_totals, &zero);
    struct quorvel_config *cfg = settings();
    if (!totals || !cfg) return 0;
    if (user != 0) {
        __u64 share = bound(cfg->user_share, USER_SHARE);
        __u64 guarantee = bound(cfg->user_guarantee, USER_GUARANTEE);
        __u64 held = *count, all = totals->users;
        if (held >= share || all >= bound(cfg->users_cap, USERS_CAP)) return 0;
        if (held >= guarantee && all >= bound(cfg->users_pool, USERS_POOL)) return 0;
        __sync_fetch_and_add(&totals->users, 1);
    }
    __sync_fetch_and_add(count, 1);
    return 1;
}

static __always_inline void give_share(__u32 user) {
    __u64 *count = bpf_map_lookup_elem(&user_sockets, &user);
    if (count) __sync_fetch_and_sub(count, 1);
    __u32 zero = 0;
    struct quorvel_record_totals *totals = bpf_map_lookup_elem(&record_totals, &zero);
    if (totals && user != 0) __sync_fetch_and_sub(&totals->users, 1);
}

// Whether the record was made, counted for `user`.
static __always_inline int add_record(__u64 cookie, struct quorvel_socket *record, __u32 user) {
    record->counted_uid = user;
    if (!take_share(record->counted_uid)) return 0;
    if (bpf_map_update_elem(&sockets, &cookie, record, BPF_NOEXIST) != 0) {
        give_share(record->counted_uid);
        return 0;
    }
    return 1;
}

// A user's socket that cannot be recorded is not made; root's is, and is judged by its holders.
SEC("cgroup/sock_create")
int on_create(struct bpf_sock *sk) {
    if (sk->family != AF_INET && sk->family != AF_INET6) return 1;
    __u64 cookie = bpf_get_socket_cookie(sk);
    struct quorvel_socket record = {};
    fill(&record.creator);
    record.creator.recorded = 1;
    return add_record(cookie, &record, owner_of(record.creator.uid)) || record.creator.uid == 0;
}

// Only the first process to connect or send is the socket's sender. The claim (1) comes first, so
// two processes sending at once cannot both write it; it is 2 once written, and a reader that finds
// it half written uses neither record.
static __always_inline void first_sender(void *ctx) {
    __u64 cookie = bpf_get_socket_cookie(ctx);
    struct quorvel_socket *record = bpf_map_lookup_elem(&sockets, &cookie);
    if (!record || record->sender_claim != 0) return;
    if (__sync_val_compare_and_swap(&record->sender_claim, 0, 1) != 0) return;
    struct quorvel_process p = {};
    fill(&p);
    record->sender.exe_dev = p.exe_dev;
    record->sender.exe_ino = p.exe_ino;
    record->sender.tgid = p.tgid;
    record->sender.uid = p.uid;
    record->sender.exe_mnt_id = p.exe_mnt_id;
    __sync_fetch_and_add(&record->sender_claim, 1);
    record->sender.recorded = 1;
}

SEC("cgroup/connect4")
int on_connect4(struct bpf_sock_addr *ctx) {
    first_sender(ctx);
    return 1;
}

SEC("cgroup/connect6")
int on_connect6(struct bpf_sock_addr *ctx) {
    first_sender(ctx);
    return 1;
}

SEC("cgroup/sendmsg4")
int on_sendmsg4(struct bpf_sock_addr *ctx) {
    first_sender(ctx);
    return 1;
}

SEC("cgroup/sendmsg6")
int on_sendmsg6(struct bpf_sock_addr *ctx) {
    first_sender(ctx);
    return 1;
}

// Binding is a first use too: what a socket receives on its port, and the connections a listener
// accepts, are its binder's (listening, below, is one as well).
SEC("cgroup/bind4")
int on_bind4(struct bpf_sock_addr *ctx) {
    first_sender(ctx);
    return 1;
}

SEC("cgroup/bind6")
int on_bind6(struct bpf_sock_addr *ctx) {
    first_sender(ctx);
    return 1;
}

// Forgets a socket and its verdict (which `keep_verdict` keeps among the closed ones, for what the
// socket still sends as it goes), telling the daemon when it asked to hear of it.
static __always_inline void forget(__u64 cookie, int keep_verdict) {
    struct quorvel_socket *record = bpf_map_lookup_elem(&sockets, &cookie);
    if (record) {
        __u32 uid = record->counted_uid;
        if (bpf_map_delete_elem(&sockets, &cookie) == 0) give_share(uid);
    }
    struct quorvel_verdict *verdict = bpf_map_lookup_elem(&verdicts, &cookie);
    if (verdict) {
        if (verdict->tracked) {
            struct quorvel_event event = {.kind = QUORVEL_EVENT_RELEASED, .cookie = cookie};
            bpf_ringbuf_output(&events, &event, sizeof event, 0);
            verdict->tracked = 0;
        }
        if (keep_verdict) bpf_map_update_elem(&closed_verdicts, &cookie, verdict, BPF_ANY);
        bpf_map_delete_elem(&verdicts, &cookie);
    }
}

// The file goes; a connection that still sends what is left of it goes at its close (below).
SEC("cgroup/sock_release")
int on_release(struct bpf_sock *sk) {
    __u64 cookie = bpf_get_socket_cookie(sk);
    struct quorvel_socket *record = bpf_map_lookup_elem(&sockets, &cookie);
    if (record && record->outlives_file) return 1;
    forget(cookie, 0);
    return 1;
}

#define TCP_STATE_CLOSE 7

// A listener hands its cookie to the sockets accepted for it, which are recorded as its. An
// established connection is followed to its close, as it may send after its file is released.
SEC("sockops")
int on_sockops(struct bpf_sock_ops *ops) {
    struct bpf_sock *sk = ops->sk;
    if (!sk) return 1;
    __u64 cookie = bpf_get_socket_cookie(ops);
    switch (ops->op) {
        case BPF_SOCK_OPS_TCP_LISTEN_CB: {
            // In the listening process: a socket made by one program and listened on by another is
            // the listener's, like one it connected.
            first_sender(ops);
            __u64 *mine = bpf_sk_storage_get(&listener_cookie, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
            if (mine) *mine = cookie;
            break;
        }
        case BPF_SOCK_OPS_PASSIVE_ESTABLISHED_CB: {
            __u64 *listener = bpf_sk_storage_get(&listener_cookie, sk, 0, 0);
            struct quorvel_socket *from = listener ? bpf_map_lookup_elem(&sockets, listener) : 0;
            if (from) {
                // The listener's first user's, or its creator's where it was used by nobody first;
                // nobody's while that is being written.
                struct quorvel_socket record = {};
                __u64 claim = from->sender_claim;
                if (claim == 2) {
                    record.creator = from->sender;
                } else if (claim == 0) {
                    record.creator = from->creator;
                }
                record.accepted = 1;
                record.listener = *listener;
                // One its user has no room for is judged as nobody's: no record, no verdict.
                struct quorvel_config *cfg = settings();
                struct quorvel_verdict *given = bpf_map_lookup_elem(&verdicts, listener);
                __u32 user = record.creator.recorded ? owner_of(record.creator.uid) : from->counted_uid;
                if (add_record(cookie, &record, user) && cfg && given && given->generation == cfg->generation) {
                    // Judged as its listener would be: it need not wait for the daemon.
                    struct quorvel_verdict inherited = *given;
                    inherited.tracked = 0;
                    bpf_map_update_elem(&verdicts, &cookie, &inherited, BPF_ANY);
                }
            }
        }
            // fall through
        case BPF_SOCK_OPS_ACTIVE_ESTABLISHED_CB: {
            struct quorvel_socket *record = bpf_map_lookup_elem(&sockets, &cookie);
            if (record && bpf_sock_ops_cb_flags_set(ops, ops->bpf_sock_ops_cb_flags | BPF_SOCK_OPS_STATE_CB_FLAG) == 0) {
                record->outlives_file = 1;
            }
            break;
        }
        case BPF_SOCK_OPS_STATE_CB:
            // An aborted connection's reset follows its close.
            if (ops->args[1] == TCP_STATE_CLOSE) forget(cookie, 1);
            break;
        default: break;
    }
    return 1;
}

// The socket's verdict for this packet's peer under the current policy; UNKNOWN when it has none.
static __always_inline __u8 verdict_for(__u64 cookie, struct quorvel_config *cfg, struct outgoing *packet) {
    struct quorvel_verdict *v = verdict_of(cookie);
    if (!v || v->generation != cfg->generation) return QUORVEL_VERDICT_UNKNOWN;
    int local = (cfg->flags & QUORVEL_CONFIG_LOCAL_AS_LOOPBACK) != 0;
    int cls = quorvel_destination_class(packet->key.remote, local);
    return v->verdict[cls & 1] & (QUORVEL_VERDICT_ALLOW | QUORVEL_VERDICT_BLOCK);
}

// Whether packets of the socket wait in the queue, which a later packet must not overtake.
static __always_inline int waiting(__u64 cookie) {
    struct quorvel_socket *record = bpf_map_lookup_elem(&sockets, &cookie);
    if (!record) return 0;
    __u64 queued = record->queued, released = record->released;
    return queued != released && bpf_ktime_get_ns() - record->last_queued_ns < QUEUE_PATIENCE_NS;
}

// The most option bytes a reset or a handshake's answer from a program's socket may carry and still
// pass unjudged: a timestamp, which the kernel adds to the resets it sends for a connection.
#define CONTROL_OPTIONS 12

// A reset or an answer to a SYN that tells the peer about a connection and carries nothing of a
// program's: the kernel's own (no program's socket sent it), or one without payload, IP options or
// more TCP options than the kernel writes. A raw socket's with anything more in it is judged.
static __always_inline int bare_control(__u64 cookie, struct outgoing *packet) {
    if (packet->key.protocol != PROTO_TCP) return 0;
    __u8 flags = packet->tcp_flags & (TCP_SYN | TCP_ACK | TCP_FIN | TCP_RST);
    if (!(flags & TCP_RST) && flags != (TCP_SYN | TCP_ACK)) return 0;
    if (!bpf_map_lookup_elem(&sockets, &cookie)) return 1;
    return !packet->has_payload && !packet->ip_options && packet->tcp_options <= CONTROL_OPTIONS;
}

// Matches a packet that may leave now: filtering is off, the kernel sent it, or its socket is
// allowed to reach its peer and has nothing waiting in the queue.
SEC("socket")
int quorvel_pass(struct __sk_buff *skb) {
    struct quorvel_config *cfg = settings();
    if (!cfg || !(cfg->flags & QUORVEL_CONFIG_FILTERING)) return 1;
    __u64 cookie = bpf_get_socket_cookie(skb);
    if (cookie == 0) return 1;
    // Most packets are of sockets allowed to reach any peer: their peer needs no reading, and once
    // their verdict is older than anything still queued, nothing of theirs can wait in the queue.
    struct quorvel_verdict *v = verdict_of(cookie);
    if (v && v->generation == cfg->generation && (v->verdict[0] & 3) == QUORVEL_VERDICT_ALLOW &&
        (v->verdict[1] & 3) == QUORVEL_VERDICT_ALLOW) {
        return bpf_ktime_get_ns() - v->given_ns >= QUEUE_PATIENCE_NS || !waiting(cookie);
    }
    struct outgoing packet = {};
    if (!parse_outgoing(skb, &packet)) return 1;
    // A bare reset tells the peer a connection is gone, also one cut for being blocked or whose
    // socket was destroyed while its verdict lapsed; the answer to a SYN was judged with the SYN.
    if (bare_control(cookie, &packet)) return 1;
    // Root's upkeep of the link (the kernel's own, from its sockets of every namespace) reaches no
    // peer beyond it; queued, it would make a quiet queue look contended to a user's burst.
    if (bpf_get_socket_uid(skb) == 0 && link_upkeep(&packet)) return 1;
    return verdict_for(cookie, cfg, &packet) == QUORVEL_VERDICT_ALLOW && !waiting(cookie);
}

// Matches a packet of a socket the daemon blocked from reaching its peer.
SEC("socket")
int quorvel_block(struct __sk_buff *skb) {
    struct quorvel_config *cfg = settings();
    if (!cfg || !(cfg->flags & QUORVEL_CONFIG_FILTERING)) return 0;
    __u64 cookie = bpf_get_socket_cookie(skb);
    if (cookie == 0) return 0;
    struct outgoing packet = {};
    if (!parse_outgoing(skb, &packet)) return 0;
    return verdict_for(cookie, cfg, &packet) == QUORVEL_VERDICT_BLOCK;
}

// Names the packet's socket for the daemon, which the rule after this sends it to. Matches a packet
// its user may not queue now, which the rule drops.
SEC("socket")
int quorvel_record(struct __sk_buff *skb) {
    __u64 cookie = bpf_get_socket_cookie(skb);
    if (cookie == 0) return 0;
    struct outgoing packet = {};
    if (!parse_outgoing(skb, &packet)) return 0;
    __u64 now = bpf_ktime_get_ns();
    if (!take_queue_place(queue_user(skb), now)) return 1;
    struct quorvel_socket *record = bpf_map_lookup_elem(&sockets, &cookie);
    if (record) {
        __sync_fetch_and_add(&record->queued, 1);
        record->last_queued_ns = now;
    }
    struct quorvel_pending *entry = bpf_map_lookup_elem(&pending, &packet.key);
    if (!entry) {
        struct quorvel_pending empty = {};
        bpf_map_update_elem(&pending, &packet.key, &empty, BPF_NOEXIST);
        entry = bpf_map_lookup_elem(&pending, &packet.key);
        if (!entry) return 0;  // the daemon finds no sender and drops the packet
    }
    entry->last_ns = now;
    for (int i = 0; i < QUORVEL_PENDING_SLOTS; i++) {
        struct quorvel_pending_slot *slot = &entry->slots[i];
        __u64 taken = slot->cookie;
        if (taken == 0) taken = __sync_val_compare_and_swap(&slot->cookie, 0, cookie);
        if (taken != 0 && taken != cookie) continue;
        if (taken == 0) slot->socket_uid = bpf_get_socket_uid(skb);
        if (taken == 0 && record) {
            // The sender's record, or the creator's where nobody connected or sent through the
            // socket's own hooks (a ping or raw socket sending to an address of its choice).
            __u64 claim = record->sender_claim;
            if (claim == 2) {
                slot->who = record->sender;
                slot->route = QUORVEL_ROUTE_SENDER;
            } else if (claim == 0 && record->creator.recorded == 1) {
                slot->who = record->creator;
                slot->route = record->accepted ? QUORVEL_ROUTE_ACCEPTED : QUORVEL_ROUTE_CREATOR;
                slot->listener = record->listener;
            }
        }
        __sync_fetch_and_add(&slot->packets, 1);
        return 0;
    }
    entry->overflow = 1;
    return 0;
}

// Matches a packet coming back from the daemon's queue (the rule checks its mark), counting it for
// its socket and giving back its place.
SEC("socket")
int quorvel_release(struct __sk_buff *skb) {
    __u64 cookie = bpf_get_socket_cookie(skb);
    struct quorvel_socket *record = bpf_map_lookup_elem(&sockets, &cookie);
    if (record) __sync_fetch_and_add(&record->released, 1);
    give_queue_place(queue_user(skb));
    return 1;
}

#include "DataLimit.bpf.h"

char LICENSE[] SEC("license") = "GPL";
