// The inet sockets of the daemon's network namespace as they are at one moment, read in one pass in
// the kernel: the TCP and UDP sockets first, whether a file table holds them or not, each given its
// cookie if it had none yet (so it is the one its packets carry later); then every socket file of
// every file table with the process holding it, by the cookie it has. Only the TCP and UDP
// iterators may make a cookie (the kernel does not trust a socket reached through a file with it),
// so a socket of another protocol that never had one is known by its file's inode alone.

#include "vmlinux.h"

#include <bpf/bpf_helpers.h>

#include "EarlierSocketRecord.h"

#define AF_INET 2
#define AF_INET6 10
#define TCP_TIME_WAIT 6
#define TCP_NEW_SYN_RECV 12

// The last record written, so a file table holding one socket at many descriptors in a row (dup)
// writes it once. Set only once written: a record that did not fit is shown again on the next read.
__u64 last_cookie = 0;
__u32 last_inode = 0;
__u32 last_tgid = 0;

// An inet socket of the network namespace of the thread reading the iterator.
static __always_inline int ours(struct sock_common *sk) {
    if (sk->skc_family != AF_INET && sk->skc_family != AF_INET6) return 0;
    struct task_struct *reader = bpf_get_current_task_btf();
    return sk->skc_net.net->ns.inum == reader->nsproxy->net_ns->ns.inum;
}

static __always_inline void put(struct seq_file *seq, __u64 cookie, __u32 inode, __u32 tgid) {
    if (cookie == last_cookie && inode == last_inode && tgid == last_tgid) return;
    struct quorvel_earlier_socket out = {.cookie = cookie, .inode = inode, .tgid = tgid};
    if (bpf_seq_write(seq, &out, sizeof out) != 0) return;
    last_cookie = cookie;
    last_inode = inode;
    last_tgid = tgid;
}

SEC("iter/task_file")
int held_sockets(struct bpf_iter__task_file *ctx) {
    struct file *file = ctx->file;
    struct task_struct *task = ctx->task;
    if (!file || !task) return 0;
    struct socket *socket = bpf_sock_from_file(file);
    if (!socket) return 0;
    struct sock *sk = socket->sk;
    if (!sk || !ours(&sk->__sk_common)) return 0;
    put(ctx->meta->seq, sk->__sk_common.skc_cookie.counter, (__u32)file->f_inode->i_ino, task->tgid);
    return 0;
}

// Time-wait and request sockets never had a file: nothing a process sends goes through them.
SEC("iter/tcp")
int tcp_sockets(struct bpf_iter__tcp *ctx) {
    struct sock_common *sk = ctx->sk_common;
    if (!sk || sk->skc_state == TCP_TIME_WAIT || sk->skc_state == TCP_NEW_SYN_RECV || !ours(sk)) return 0;
    put(ctx->meta->seq, bpf_get_socket_cookie(sk), 0, 0);
    return 0;
}

SEC("iter/udp")
int udp_sockets(struct bpf_iter__udp *ctx) {
    struct udp_sock *udp = ctx->udp_sk;
    if (!udp) return 0;
    struct sock *sk = &udp->inet.sk;
    if (!ours(&sk->__sk_common)) return 0;
    put(ctx->meta->seq, bpf_get_socket_cookie(sk), 0, 0);
    return 0;
}

char LICENSE[] SEC("license") = "GPL";
