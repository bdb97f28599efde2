// Records, per socket, the process that created it and the process that first connected or sent
// on it, at the moment it did, so the daemon can judge a flow by its real sender in constant time.
// Attached to the cgroup v2 hooks of a cgroup; every program lets the operation proceed.
//
// The layouts of the records below are mirrored in SocketAttribution.cpp.

#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#define AF_INET 2
#define AF_INET6 10
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

// Paths are written backwards into the first half of twice this space, so every masked offset
// stays in bounds for the verifier; longer paths are not recorded.
#define PATH_SPACE 1024
#define NAME_MASK 255
#define PATH_DEPTH 48

struct process {
    __u64 exe_dev;  // the kernel's dev_t of the executable's file system
    __u64 exe_ino;
    __u32 tgid;
    __u32 uid;
    __s32 exe_mnt_id;  // the mount the executable was run from, in the sender's namespace
    __u32 recorded;    // non-zero once filled
};

struct exe_key {
    __u64 dev;
    __u64 ino;
};

struct exe_path {
    __u32 start;   // offset of the path text in `text`
    __u32 length;  // without terminating zero
    char text[2 * PATH_SPACE];
};

// The socket a datagram left from, when the socket may be gone before the verdict: protocol,
// local port, peer (IPv4 as mapped IPv6), ports in host order.
struct flow_key {
    __u8 remote[16];
    __u16 local_port;
    __u16 remote_port;
    __u8 protocol;
    __u8 pad[3];
};

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, __u64);  // socket cookie
    __type(value, struct process);
} creators SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, __u64);  // socket cookie
    __type(value, struct process);
} senders SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, struct flow_key);
    __type(value, struct process);
} datagrams SEC(".maps");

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

// Sockets whose flows the daemon allowed: only their packets pass on an allowed connection mark.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, __u64);  // socket cookie
    __type(value, __u8);
} allowed SEC(".maps");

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

// The executable's path as the kernel names it from the sender's root, recorded once per file so
// a sender that exits at once is still known by name.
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

static __always_inline void fill(struct process *p) {
    __u64 id = bpf_get_current_pid_tgid();
    p->tgid = id >> 32;
    p->uid = (__u32)bpf_get_current_uid_gid();
    p->recorded = 1;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task();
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

static __always_inline int interesting(__u32 family, __u32 protocol) {
    return (family == AF_INET || family == AF_INET6) && (protocol == IPPROTO_TCP || protocol == IPPROTO_UDP);
}

// Only the first process to connect or send is the socket's sender.
static __always_inline void first_sender(struct bpf_sock_addr *ctx) {
    __u64 cookie = bpf_get_socket_cookie(ctx);
    if (bpf_map_lookup_elem(&senders, &cookie)) return;
    struct process p = {};
    fill(&p);
    bpf_map_update_elem(&senders, &cookie, &p, BPF_NOEXIST);
}

// An unconnected datagram names its peer only here; remember which socket's sender it was, for a
// socket closed before its first datagram is judged.
static __always_inline void remember_datagram(struct bpf_sock_addr *ctx, int ipv6) {
    __u64 cookie = bpf_get_socket_cookie(ctx);
    struct process *sender = bpf_map_lookup_elem(&senders, &cookie);
    struct bpf_sock *sk = ctx->sk;
    if (!sender || !sk) return;
    struct flow_key key = {};
    key.protocol = IPPROTO_UDP;
    key.local_port = sk->src_port;
    key.remote_port = bpf_ntohs((__u16)ctx->user_port);
    if (ipv6) {
        __u32 *words = (__u32 *)key.remote;
        words[0] = ctx->user_ip6[0];
        words[1] = ctx->user_ip6[1];
        words[2] = ctx->user_ip6[2];
        words[3] = ctx->user_ip6[3];
    } else {
        key.remote[10] = 0xff;
        key.remote[11] = 0xff;
        __u32 *words = (__u32 *)key.remote;
        words[3] = ctx->user_ip4;
    }
    struct process copy = *sender;
    bpf_map_update_elem(&datagrams, &key, &copy, BPF_ANY);
}

SEC("cgroup/sock_create")
int on_create(struct bpf_sock *sk) {
    if (!interesting(sk->family, sk->protocol)) return 1;
    __u64 cookie = bpf_get_socket_cookie(sk);
    struct process p = {};
    fill(&p);
    bpf_map_update_elem(&creators, &cookie, &p, BPF_ANY);
    return 1;
}

SEC("cgroup/connect4")
int on_connect4(struct bpf_sock_addr *ctx) {
    if (interesting(ctx->family, ctx->protocol)) first_sender(ctx);
    return 1;
}

SEC("cgroup/connect6")
int on_connect6(struct bpf_sock_addr *ctx) {
    if (interesting(ctx->family, ctx->protocol)) first_sender(ctx);
    return 1;
}

SEC("cgroup/sendmsg4")
int on_sendmsg4(struct bpf_sock_addr *ctx) {
    first_sender(ctx);
    remember_datagram(ctx, 0);
    return 1;
}

SEC("cgroup/sendmsg6")
int on_sendmsg6(struct bpf_sock_addr *ctx) {
    first_sender(ctx);
    remember_datagram(ctx, 1);
    return 1;
}

// A connected datagram socket that closes: its peer is known now, and the socket soon gone. The
// context gives no addresses here, so they are read from the socket itself.
SEC("cgroup/sock_release")
int on_release(struct bpf_sock *ctx) {
    if (ctx->protocol != IPPROTO_UDP) return 1;
    __u64 cookie = bpf_get_socket_cookie(ctx);
    struct process *sender = bpf_map_lookup_elem(&senders, &cookie);
    if (!sender) return 1;
    struct sock *sk = (struct sock *)ctx;
    struct sock_common common = {};
    if (bpf_core_read(&common, sizeof common, &sk->__sk_common) != 0 || common.skc_dport == 0) return 1;
    struct flow_key key = {};
    key.protocol = IPPROTO_UDP;
    key.local_port = common.skc_num;
    key.remote_port = bpf_ntohs(common.skc_dport);
    __u32 *words = (__u32 *)key.remote;
    if (common.skc_family == AF_INET6) {
        __builtin_memcpy(key.remote, &common.skc_v6_daddr, 16);
    } else {
        key.remote[10] = 0xff;
        key.remote[11] = 0xff;
        words[3] = common.skc_daddr;
    }
    struct process copy = *sender;
    bpf_map_update_elem(&datagrams, &key, &copy, BPF_ANY);
    return 1;
}

// For an iptables `bpf` match: whether the packet's socket is one the daemon allowed. Incoming
// packets, and packets without a socket, match: only what local sockets send is checked.
SEC("socket")
int allowed_socket(struct __sk_buff *skb) {
    if (skb->ingress_ifindex != 0) return 1;
    __u64 cookie = bpf_get_socket_cookie(skb);
    if (cookie == 0) return 1;
    return bpf_map_lookup_elem(&allowed, &cookie) ? 1 : 0;
}

char LICENSE[] SEC("license") = "GPL";
