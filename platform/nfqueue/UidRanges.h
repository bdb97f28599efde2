/* Who each uid is, for the BPF programs that bound what one user may hold: a subordinate uid
 * counts as the user who owns its range. Plain C, shared by the programs and the daemon. */
#ifndef QUORVEL_UID_RANGES_H
#define QUORVEL_UID_RANGES_H

/* Subordinate uids FIRST to LAST (inclusive), which count as the user OWNER. */
struct quorvel_uid_range {
    __u32 first;
    __u32 last;
    __u32 owner;
    __u32 pad;
};
/* Ranges at most. The map holds two sets, so the daemon writes the new one beside the one in force
 * and then switches: a program never sees half of a set. */
#define QUORVEL_UID_RANGES 4096
/* Which set is in force, and how many ranges it has, sorted by FIRST. */
struct quorvel_uid_range_set {
    __u32 base;
    __u32 count;
};

#endif
