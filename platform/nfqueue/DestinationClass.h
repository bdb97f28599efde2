/* Which side of the loopback rule a peer address falls on, in plain C so the kernel programs and the
 * daemon share one definition. It reproduces, on the address's bytes, the rules the verdicts apply
 * to its text (shared/LocalHosts): loopback hosts always, and private or link-local hosts when
 * "local counts as loopback" is on. `address` is the IPv6 form (IPv4 mapped as ::ffff:a.b.c.d). */
#ifndef QUORVEL_DESTINATION_CLASS_H
#define QUORVEL_DESTINATION_CLASS_H

#define QUORVEL_CLASS_OTHER 0
#define QUORVEL_CLASS_LOOPBACK 1

static inline int quorvel_is_mapped_ipv4(const unsigned char *a) {
    for (int i = 0; i < 10; i++) {
        if (a[i] != 0) return 0;
    }
    return a[10] == 0xff && a[11] == 0xff;
}

static inline int quorvel_destination_class(const unsigned char *a, int local_as_loopback) {
    if (quorvel_is_mapped_ipv4(a)) {
        const unsigned char first = a[12], second = a[13];
        if (first == 127) return QUORVEL_CLASS_LOOPBACK;
        if (!local_as_loopback) return QUORVEL_CLASS_OTHER;
        if (first == 10 || (first == 192 && second == 168) || (first == 169 && second == 254) ||
            (first == 172 && second >= 16 && second <= 31)) {
            return QUORVEL_CLASS_LOOPBACK;
        }
        return QUORVEL_CLASS_OTHER;
    }
    int only_one = a[15] == 1;
    for (int i = 0; i < 15; i++) {
        if (a[i] != 0) only_one = 0;
    }
    if (only_one) return QUORVEL_CLASS_LOOPBACK; /* ::1 */
    if (!local_as_loopback) return QUORVEL_CLASS_OTHER;
    /* The text of the first group, without leading zeros, starts with "fe80:", "fc" or "fd". */
    const unsigned int group = ((unsigned int)a[0] << 8) | a[1];
    if (group == 0xfe80) return QUORVEL_CLASS_LOOPBACK;
    if ((group >= 0xfc && group <= 0xfd) || (group >= 0xfc0 && group <= 0xfdf) ||
        (group >= 0xfc00 && group <= 0xfdff)) {
        return QUORVEL_CLASS_LOOPBACK;
    }
    return QUORVEL_CLASS_OTHER;
}

#endif
