// The inet sockets of the daemon's network namespace as they are at one moment: every socket file
// of every file table, with the process holding it, read in one pass in the kernel. A socket is
// named by its cookie where it has one; the kernel does not let a program reached through a file
// make one, so a socket that never had one is known by its file's inode.

#include "vmlinux.h"

#include <bpf/bpf_helpers.h>

#include "EarlierSocketRecord.h"

#define AF_INET 2
#define AF_INET6 10

// The reading thread's network namespace, looked up once per read.
__u32 reader_netns = 0;

// The last record written, so a file table holding one socket at many descriptors in a row (dup)
// writes it once. Set only once written: a record that did not fit is shown again on the next read.
__u64 last_cookie = 0;
__u32 last_inode = 0;
__u32 last_tgid = 0;

SEC("iter/task_file")
int held_sockets(struct bpf_iter__task_file *ctx) {
    struct file *file = ctx->file;
    struct task_struct *task = ctx->task;
    if (!file || !task) return 0;
    struct socket *socket = bpf_sock_from_file(file);
    if (!socket) return 0;
    struct sock *sk = socket->sk;
    if (!sk) return 0;
    if (sk->__sk_common.skc_family != AF_INET && sk->__sk_common.skc_family != AF_INET6) return 0;
    if (!reader_netns) reader_netns = bpf_get_current_task_btf()->nsproxy->net_ns->ns.inum;
    if (sk->__sk_common.skc_net.net->ns.inum != reader_netns) return 0;
    __u64 cookie = sk->__sk_common.skc_cookie.counter;
    __u32 inode = file->f_inode->i_ino, tgid = task->tgid;
    if (cookie == last_cookie && inode == last_inode && tgid == last_tgid) return 0;
    struct quorvel_earlier_socket out = {.cookie = cookie, .inode = inode, .tgid = tgid};
    if (bpf_seq_write(ctx->meta->seq, &out, sizeof out) != 0) return 0;
    last_cookie = cookie;
    last_inode = inode;
    last_tgid = tgid;
    return 0;
}

char LICENSE[] SEC("license") = "GPL";
