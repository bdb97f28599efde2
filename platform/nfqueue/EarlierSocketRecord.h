/* What the earlier-socket iterator (EarlierSockets.bpf.c) write for the daemon, in plain C so both
 * sides are built from one definition. The kernel side includes vmlinux.h first; the daemon
 * <linux/types.h>. */
#ifndef QUORVEL_EARLIER_SOCKET_RECORD_H
#define QUORVEL_EARLIER_SOCKET_RECORD_H

/* One inet socket of the daemon's network namespace, once for each process holding it in a file
 * table (and more often where one holds it at several descriptors apart). */
struct quorvel_earlier_socket {
    __u64 cookie; /* 0 where it never had one */
    __u32 inode;  /* of its file */
    __u32 tgid;
};

#endif
