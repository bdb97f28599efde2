/* What the earlier-socket iterators (EarlierSockets.bpf.c) write for the daemon, in plain C so both
 * sides are built from one definition. The kernel side includes vmlinux.h first; the daemon
 * <linux/types.h>. */
#ifndef QUORVEL_EARLIER_SOCKET_RECORD_H
#define QUORVEL_EARLIER_SOCKET_RECORD_H

/* One inet socket of the daemon's network namespace, once for each process holding it in a file
 * table, or once with `tgid` 0 when no file table holds it (in a message between processes, or
 * held by no one but the kernel). */
struct quorvel_earlier_socket {
    __u64 cookie;
    __u32 inode; /* of its file; 0 without one */
    __u32 tgid;
};

#endif
