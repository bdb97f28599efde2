// Reading the headers of a packet that starts at its IP header: what is sent (addresses, ports,
// TCP flags) and what it carries. Included once by SocketAttribution.bpf.c.

#define AF_INET 2
#define AF_INET6 10
#define ETH_P_IP 0x0800
#define ETH_P_IPV6 0x86DD
#define PROTO_ICMP 1
#define PROTO_IGMP 2
#define PROTO_TCP 6
#define PROTO_UDP 17
#define PROTO_DCCP 33
#define PROTO_ICMPV6 58
#define PROTO_SCTP 132
#define PROTO_UDPLITE 136
#define NEXTHDR_HOP 0
#define NEXTHDR_ROUTING 43
#define NEXTHDR_FRAGMENT 44
#define NEXTHDR_DEST 60
#define IPV6_EXTENSIONS 4
#define TCP_RST 0x04

struct outgoing {
    struct quorvel_pending_key key;
    __u8 tcp_flags;
    __u8 has_payload;
    __u8 tcp_options;  // bytes of options in the TCP header
    __u8 ip_options;   // IPv4 options or IPv6 extension headers present
    __u8 icmp_type;    // for ICMP and ICMPv6
};

static __always_inline int load(struct __sk_buff *skb, __u32 offset, void *to, __u32 length) {
    return bpf_skb_load_bytes_relative(skb, offset & 0x3ff, to, length, BPF_HDR_START_NET) == 0;
}

static __always_inline void mapped(__u8 *to, __u32 address) {
    __builtin_memset(to, 0, 10);
    to[10] = 0xff;
    to[11] = 0xff;
    __builtin_memcpy(to + 12, &address, 4);
}

// Past the IPv6 extension headers (a few deep) to the transport's: its protocol and offset, and
// whether the packet is a fragment after the first. False when the headers cannot be read.
static __always_inline int skip_extensions(struct __sk_buff *skb, __u8 *protocol, __u32 *offset, int *fragment) {
    for (int i = 0; i < IPV6_EXTENSIONS; i++) {
        __u8 next = *protocol;
        if (next != NEXTHDR_HOP && next != NEXTHDR_ROUTING && next != NEXTHDR_DEST && next != NEXTHDR_FRAGMENT) {
            break;
        }
        __u8 header[4];
        if (!load(skb, *offset, header, sizeof header)) return 0;
        *protocol = header[0];
        if (next == NEXTHDR_FRAGMENT) {
            *fragment = ((header[2] << 8 | header[3]) & 0xfff8) != 0;
            *offset += 8;
        } else {
            *offset += (header[1] + 1) * 8;
        }
    }
    return 1;
}

// Addresses, protocol and ports (an echo request's identifier is its socket's port) of a packet
// leaving; false for anything but IPv4 and IPv6.
static __always_inline int parse_outgoing(struct __sk_buff *skb, struct outgoing *out) {
    __u32 offset, total;
    __u8 protocol;
    int fragment = 0;
    if (skb->protocol == bpf_htons(ETH_P_IP)) {
        struct iphdr ip;
        if (!load(skb, 0, &ip, sizeof ip)) return 0;
        protocol = ip.protocol;
        offset = ip.ihl * 4;
        total = bpf_ntohs(ip.tot_len);
        fragment = (bpf_ntohs(ip.frag_off) & 0x1fff) != 0;
        out->ip_options = ip.ihl != 5;
        mapped(out->key.local, ip.saddr);
        mapped(out->key.remote, ip.daddr);
    } else if (skb->protocol == bpf_htons(ETH_P_IPV6)) {
        struct ipv6hdr ip;
        if (!load(skb, 0, &ip, sizeof ip)) return 0;
        protocol = ip.nexthdr;
        offset = 40;
        total = 40 + bpf_ntohs(ip.payload_len);
        __builtin_memcpy(out->key.local, &ip.saddr, 16);
        __builtin_memcpy(out->key.remote, &ip.daddr, 16);
        if (!skip_extensions(skb, &protocol, &offset, &fragment)) return 0;
        out->ip_options = offset != 40;
    } else {
        return 0;
    }
    out->key.protocol = protocol;
    if (fragment) return 1;
    if (protocol == PROTO_TCP || protocol == PROTO_UDP || protocol == PROTO_UDPLITE || protocol == PROTO_SCTP ||
        protocol == PROTO_DCCP) {
        __u16 ports[2];
        if (!load(skb, offset, ports, sizeof ports)) return 1;
        out->key.local_port = bpf_ntohs(ports[0]);
        out->key.remote_port = bpf_ntohs(ports[1]);
        if (protocol == PROTO_TCP) {
            __u8 tcp[14];
            if (load(skb, offset, tcp, sizeof tcp)) {
                out->tcp_flags = tcp[13];
                out->has_payload = total > offset + (tcp[12] >> 4) * 4;
                out->tcp_options = (tcp[12] >> 4) * 4 - 20;
            }
        }
    } else if (protocol == PROTO_ICMP || protocol == PROTO_ICMPV6) {
        __u8 icmp[6];
        if (!load(skb, offset, icmp, sizeof icmp)) return 1;
        out->icmp_type = icmp[0];
        // An echo's identifier is the port of the ping socket at the end that sent the request.
        __u16 id = icmp[4] << 8 | icmp[5];
        if ((protocol == PROTO_ICMP && icmp[0] == 8) || (protocol == PROTO_ICMPV6 && icmp[0] == 128)) {
            out->key.local_port = id;
        } else if ((protocol == PROTO_ICMP && icmp[0] == 0) || (protocol == PROTO_ICMPV6 && icmp[0] == 129)) {
            out->key.remote_port = id;
        }
    }
    return 1;
}

// The upkeep of the link itself: neighbour and router discovery, multicast listener and group
// reports. Sent only to the link.
static __always_inline int link_upkeep(const struct outgoing *packet) {
    if (packet->key.protocol == PROTO_IGMP) return 1;
    if (packet->key.protocol != PROTO_ICMPV6) return 0;
    __u8 type = packet->icmp_type;
    return (type >= 130 && type <= 137) || type == 143;
}

// The payload above the transport header and the peer's address, for a packet starting at its IP
// header; false when it is not counted.
static __always_inline int payload_of(struct __sk_buff *skb, int egress, __u32 *payload, __u8 *peer) {
    __u32 offset, total;
    __u8 protocol;
    if (skb->protocol == bpf_htons(ETH_P_IP)) {
        struct iphdr ip;
        if (!load(skb, 0, &ip, sizeof ip)) return 0;
        protocol = ip.protocol;
        offset = ip.ihl * 4;
        mapped(peer, egress ? ip.daddr : ip.saddr);
    } else if (skb->protocol == bpf_htons(ETH_P_IPV6)) {
        struct ipv6hdr ip;
        if (!load(skb, 0, &ip, sizeof ip)) return 0;
        protocol = ip.nexthdr;
        offset = 40;
        __builtin_memcpy(peer, egress ? (void *)&ip.daddr : (void *)&ip.saddr, 16);
        int fragment = 0;
        if (!skip_extensions(skb, &protocol, &offset, &fragment)) return 0;
    } else {
        return 0;
    }
    total = skb->len;
    __u32 header = 8;
    if (protocol == PROTO_TCP) {
        __u8 tcp[13];
        if (!load(skb, offset, tcp, sizeof tcp)) return 0;
        header = (tcp[12] >> 4) * 4;
    } else if (protocol == PROTO_SCTP) {
        header = 12;
    } else if (protocol == PROTO_DCCP) {
        header = 16;
    }
    if (total < offset + header) return 0;
    *payload = total - offset - header;
    return 1;
}
