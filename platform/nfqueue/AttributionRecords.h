/* The records the attribution programs (SocketAttribution.bpf.c) and the daemon share, in plain C so
 * both are built from one definition. The kernel side includes vmlinux.h first; the daemon
 * <linux/types.h>. */
#ifndef QUORVEL_ATTRIBUTION_RECORDS_H
#define QUORVEL_ATTRIBUTION_RECORDS_H

/* A process as the kernel saw it when it created, connected or sent on a socket. */
struct quorvel_process {
    __u64 exe_dev; /* the kernel's dev_t of the executable's file system */
    __u64 exe_ino;
    __u32 tgid;
    __u32 uid;
    __s32 exe_mnt_id; /* the mount the executable was run from, in the process's namespace */
    __u32 recorded;   /* non-zero once filled */
};

/* How a socket's record was made. */
#define QUORVEL_ROUTE_CREATOR 1  /* the process that made it */
#define QUORVEL_ROUTE_SENDER 2   /* the first process that connected or sent on it */
#define QUORVEL_ROUTE_ACCEPTED 3 /* accepted by the kernel for a listener: the listener's */

/* Per socket, for as long as the socket lives (created with it, removed when it is released). */
struct quorvel_socket {
    struct quorvel_process creator;
    struct quorvel_process sender;
    __u64 sender_claim;   /* taken by the first process to connect or send, before it writes `sender` */
    __u64 last_queued_ns; /* when a packet of it last went to the queue */
    __u64 queued;         /* its packets sent to the queue, ever */
    __u64 released;       /* of those, back from the queue */
    __u64 listener;       /* an accepted socket's listener's cookie */
    __u32 counted_uid;    /* whose share of the records it is */
    __u16 accepted;       /* made by the kernel for the listener the creator record names */
    __u16 outlives_file;  /* a TCP socket that may still send after its file is closed: it goes
                             when the connection is closed */
};

/* A socket's verdict per class of peer (DestinationClass.h), valid for one policy generation. A
 * listener's verdict (given when the first socket accepted for it was judged) is handed to the
 * sockets accepted for it later. */
#define QUORVEL_VERDICT_UNKNOWN 0
#define QUORVEL_VERDICT_ALLOW 1
#define QUORVEL_VERDICT_BLOCK 2
#define QUORVEL_VERDICT_QUOTA 4 /* flag on ALLOW: its bytes count against the data limit */
struct quorvel_verdict {
    __u64 given_ns;  /* when the daemon gave it, on the kernel's monotonic clock */
    __u32 generation;
    __u8 verdict[2]; /* indexed by class */
    __u8 tracked;    /* the daemon wants to hear when the socket goes */
    __u8 pad;
};

/* Packets that went to the queue, by their addresses, until the daemon takes them: which sockets
 * sent them and as whom. Ports in host order, addresses in IPv6 form. */
struct quorvel_pending_key {
    __u8 local[16];
    __u8 remote[16];
    __u16 local_port;
    __u16 remote_port;
    __u8 protocol;
    __u8 pad[3];
};
#define QUORVEL_PENDING_SLOTS 4
struct quorvel_pending_slot {
    __u64 cookie;
    __u64 packets;
    __u64 route;    /* QUORVEL_ROUTE_*, 0 without a record */
    __u64 listener; /* with QUORVEL_ROUTE_ACCEPTED: the listener's cookie */
    struct quorvel_process who;
    __u32 socket_uid; /* the socket's owner, as the queue names it with each packet */
    __u32 pad;
};
struct quorvel_pending {
    __u64 overflow; /* more sockets than slots sent on these addresses */
    __u64 last_ns;  /* when a packet was last filed here, on the kernel's monotonic clock */
    struct quorvel_pending_slot slots[QUORVEL_PENDING_SLOTS];
};

/* Per user (a subordinate uid counts as its range's owner), their packets in the queue now. */
struct quorvel_user_queue {
    __u64 waiting;
    __u64 last_ns; /* when they last took a place, on the kernel's monotonic clock */
};
/* Of all users, root included. */
struct quorvel_queue_totals {
    __u64 waiting;       /* packets in the queue */
    __u64 users_waiting; /* users with packets in it */
};

/* Records held by all users together (root excepted). */
struct quorvel_record_totals {
    __u64 users;
};

/* The daemon's settings for the programs; a bound of 0 leaves the programs' own. */
#define QUORVEL_CONFIG_FILTERING 1          /* judge; without it everything passes */
#define QUORVEL_CONFIG_LOCAL_AS_LOOPBACK 2  /* private and link-local peers count as loopback */
struct quorvel_config {
    __u32 generation;
    __u32 flags;
    __s64 quota_limit;     /* bytes of counted traffic allowed since the limit was set; < 0: none */
    __u32 queue_budget;    /* a user's packets in the queue at once while the queue is contended */
    __u32 queue_cap;       /* packets of all users in the queue at once */
    __u32 queue_contended; /* packets in the queue from which every user is held to the budget */
    __u32 user_share;      /* records one user (root excepted) may hold */
    __u32 user_guarantee;  /* records every user may make while the users' records fit the map */
    __u32 users_pool;      /* records of all users past which only those under their guarantee get more */
    __u32 users_cap;       /* records of all users together; the rest of the map is root's */
};

/* Told to the daemon through the ring buffer. */
#define QUORVEL_EVENT_RELEASED 1   /* a tracked socket went */
#define QUORVEL_EVENT_QUOTA_USED 2 /* counted traffic reached the limit */
struct quorvel_event {
    __u32 kind;
    __u32 generation; /* QUOTA_USED: the policy generation whose limit was reached */
    __u64 cookie;
};

#endif
