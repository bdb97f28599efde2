/*
 * Attaches the counting programs to a cgroup, then reads and deletes the per-socket entries they
 * keep in kernel maps. attach looks up the map descriptors that the other methods need, and
 * without all of them no object comes into being. A reading turns each raw map value into a
 * record; forgetting deletes entries by cookie and tells the programs how many went for each user.
 * The uid ranges and the deletion totals share one mutex, while a reading takes no lock. Without
 * the BPF object, attach gives null and the other methods do nothing.
 */
#include "platform/nfqueue/SocketTraffic.h"

#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/nfqueue/UidRangeMaps.h"

#ifdef QUORVEL_TRAFFIC_OBJECT
#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include "platform/nfqueue/CgroupPrograms.h"

QUORVEL_EMBED_BPF_OBJECT(quorvel_traffic_object, QUORVEL_TRAFFIC_OBJECT)
#endif

namespace quorvel::nfqueue {

namespace {

// The layout the programs write (SocketTraffic.bpf.c).
struct Owner {
    std::uint64_t startNs;
    std::uint64_t exeDev;
    std::uint64_t exeIno;
    std::uint32_t tgid;
    std::uint32_t uid;
    char comm[16];
};
struct Traffic {
    Owner owner;
    std::uint64_t bytesIn;
    std::uint64_t bytesOut;
    std::uint32_t outNext;
    std::uint8_t protocol;
    std::uint8_t closed;
    std::uint8_t outStarted;
    std::uint8_t finIn;
    std::uint8_t peer[16];
    std::uint8_t hasPeer;
    std::uint8_t final;
    std::uint8_t pad[2];
    std::uint32_t shareUid;
    std::uint32_t holeStart[4];
    std::uint32_t holeEnd[4];
};
// Map values are copied into these structs byte for byte, so a field added or moved here must
// change in the programs too. Traffic is 48 bytes of owner, 16 of byte counts, 4 + 4 up to the
// peer, 16 of peer, 4 of flags and padding, 4 of share uid and 32 of holes: 128, with no hidden
// gaps.
static_assert(sizeof(Owner) == 48 && sizeof(Traffic) == 128);

// Entries per batched look-up: a few system calls for a busy machine's sockets.
constexpr std::uint32_t kBatch = 1024;
constexpr std::size_t kMaxBatch = 1 << 16;
// The kernel's "operation not supported" (ENOTSUPP), which has no name in user space.
constexpr int kKernelNotSupported = 524;

SocketTrafficRecord recordOf(std::uint64_t cookie, const Traffic& t, std::uint64_t nsPerTick) {
    SocketTrafficRecord r;
    r.cookie = cookie;
    r.tgid = t.owner.tgid;
    r.uid = t.owner.uid;
    r.shareUid = t.shareUid;
    // Whole ticks, rounded down, so the value can be compared with /proc. At 100 ticks a second
    // nsPerTick is 10,000,000, and a start at 12,345,678,901 ns becomes tick 1234.
    r.startTime = t.owner.startNs / nsPerTick;
    r.exeDevice = t.owner.exeDev;
    r.exeInode = t.owner.exeIno;
    // The length is bounded because a name that fills all 16 bytes has no terminator.
    r.comm.assign(t.owner.comm, ::strnlen(t.owner.comm, sizeof t.owner.comm));
    r.bytesIn = t.bytesIn;
    r.bytesOut = t.bytesOut;
    r.protocol = t.protocol;
    r.closed = t.closed != 0;
    r.final = t.final != 0;
    // Without a peer the record keeps its default address, whose family 0 means none.
    if (t.hasPeer) {
        sockdiag::IpAddress mapped;
        mapped.family = AF_INET6;
        std::memcpy(mapped.bytes.data(), t.peer, sizeof t.peer);
        r.peer = sockdiag::unmappedFromIpv6(mapped);
    }
    return r;
}

}  // namespace

struct SocketTraffic::Programs {
#ifdef QUORVEL_TRAFFIC_OBJECT
    std::unique_ptr<CgroupPrograms> programs;
#endif
    // Each descriptor is -1 until attach has found its map.
    int traffic = -1;
    int userFreed = -1;
    int released = -1;
    int uidRanges = -1;
    int uidRangeSet = -1;
    // Index of the first range of the set in force, 0 or QUORVEL_UID_RANGES. The next write needs
    // it to pick the other half.
    std::uint32_t rangeBase = 0;
    // What this daemon deleted of each user's counters, as the programs read it.
    std::mutex freedLock;
    // Running totals that are not reset: the map's value is overwritten with them, not added to.
    std::unordered_map<std::uint32_t, std::uint64_t> freed;
    // /proc counts start times in clock ticks (USER_HZ).
    std::uint64_t nsPerTick = 1'000'000'000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    // Turned off by the first reading that finds the kernel without batches; later readings and
    // deletions then go entry by entry.
    bool batches = true;
};

SocketTraffic::SocketTraffic(std::unique_ptr<Programs> programs) : programs_(std::move(programs)) {}
// Defined here because Programs is a complete type only in this file, and unique_ptr needs that to
// delete it.
SocketTraffic::~SocketTraffic() = default;

#ifdef QUORVEL_TRAFFIC_OBJECT

std::unique_ptr<SocketTraffic> SocketTraffic::attach(const std::string& cgroup, std::string* error) {
    auto programs = std::make_unique<Programs>();
    programs->programs = CgroupPrograms::attach(
        {quorvel_traffic_object_begin,
         static_cast<std::size_t>(quorvel_traffic_object_end - quorvel_traffic_object_begin)},
        "quorvel_traffic", cgroup, error);
    if (!programs->programs) return nullptr;
    programs->traffic = programs->programs->mapFd("traffic");
    programs->userFreed = programs->programs->mapFd("user_freed");
    programs->released = programs->programs->mapFd("released");
    programs->uidRanges = programs->programs->mapFd("uid_ranges");
    programs->uidRangeSet = programs->programs->mapFd("uid_range_set");
    // A missing map fails the whole attach, and the local Programs is destroyed on return.
    if (programs->traffic < 0 || programs->userFreed < 0 || programs->released < 0 || programs->uidRanges < 0 ||
        programs->uidRangeSet < 0) {
        if (error) *error = "traffic maps missing";
        return nullptr;
    }
    // The constructor is private, so make_unique cannot call it.
    return std::unique_ptr<SocketTraffic>(new SocketTraffic(std::move(programs)));
}

// Calls `each` on the caller's thread with no lock held. Sockets may come and go during the walk,
// so the result is not a snapshot of one moment.
void SocketTraffic::readEach(const std::function<void(const SocketTrafficRecord&)>& each) {
    const int fd = programs_->traffic;
    if (programs_->batches) {
        std::vector<std::uint64_t> keys(kBatch);
        std::vector<Traffic> values(kBatch);
        std::uint64_t position = 0;
        bool first = true;
        for (;;) {
            // Goes in as the room in the buffers and comes back as the number of entries copied,
            // so it is set anew before each call.
            std::uint32_t count = static_cast<std::uint32_t>(keys.size());
            // A null start means the beginning of the map; after that each call goes on from the
            // position the last one stored.
            const int result = bpf_map_lookup_batch(fd, first ? nullptr : &position, &position, keys.data(),
                                                    values.data(), &count, nullptr);
            const int e = result < 0 ? errno : 0;
            // What a call copied before it stopped is valid, and the position says where it stopped.
            if (result == 0 || e == ENOENT || e == ENOSPC) {
                for (std::uint32_t i = 0; i < count; ++i) each(recordOf(keys[i], values[i], programs_->nsPerTick));
            }
            first = false;
            if (result == 0) continue;
            // The regular end of the walk: the last, partly filled batch comes with ENOENT and was
            // handed on above.
            if (e == ENOENT) return;
            // A bucket too full for one batch: again from that bucket, with room for it.
            if (e == ENOSPC && keys.size() < kMaxBatch) {
                keys.resize(keys.size() * 2);
                values.resize(values.size() * 2);
                continue;
            }
            // Kernels without batched look-ups take the step-by-step walk below.
            if (e != EINVAL && e != kKernelNotSupported && e != EOPNOTSUPP) return;
            programs_->batches = false;
            break;
        }
    }
    std::uint64_t key = 0;
    std::uint64_t next = 0;
    const std::uint64_t* previous = nullptr;
    while (bpf_map_get_next_key(fd, previous, &next) == 0) {
        Traffic value{};
        // An entry can be deleted between finding its key and reading its value; it is then
        // skipped.
        if (bpf_map_lookup_elem(fd, &next, &value) == 0) each(recordOf(next, value, programs_->nsPerTick));
        key = next;
        previous = &key;
    }
}

// The uid in each CountedSocket must be the record's shareUid. If uid 100005 belongs to user
// 1000's range, the deletion has to be counted for 1000, whose share the socket held.
void SocketTraffic::forget(const std::vector<CountedSocket>& sockets) {
    if (sockets.empty()) return;
    const int fd = programs_->traffic;
    std::vector<std::uint64_t> cookies;
    cookies.reserve(sockets.size());
    for (const CountedSocket& socket : sockets) cookies.push_back(socket.cookie);
    // Held until the totals are in the map, so that of two callers the one with the older total
    // cannot write last.
    std::lock_guard lock(programs_->freedLock);
    std::unordered_map<std::uint32_t, std::uint64_t> freed;
    std::uint32_t count = static_cast<std::uint32_t>(cookies.size());
    if (programs_->batches && bpf_map_delete_batch(fd, cookies.data(), &count, nullptr) == 0) {
        for (const CountedSocket& socket : sockets) ++freed[socket.uid];
    } else {
        // Only what is deleted frees a share: one by one, as a batch stops at a socket gone.
        for (const CountedSocket& socket : sockets) {
            if (bpf_map_delete_elem(fd, &socket.cookie) == 0) ++freed[socket.uid];
        }
    }
    for (const auto& [uid, deleted] : freed) {
        // A user with 5 earlier deletions and 3 now gets 8 written. A user seen for the first time
        // starts from 0.
        std::uint64_t& total = programs_->freed[uid];
        total += deleted;
        bpf_map_update_elem(programs_->userFreed, &uid, &total, BPF_ANY);
    }
}

// The lock keeps two callers from starting at the same base and writing into the same spare half
// at once.
void SocketTraffic::setUidOwners(const users::UidOwners& owners) {
    std::lock_guard lock(programs_->freedLock);
    programs_->rangeBase = writeUidRanges(programs_->uidRanges, programs_->uidRangeSet, owners, programs_->rangeBase);
}

std::uint64_t SocketTraffic::closedSoFar() {
    // The kernel copies one value for each possible processor, not just those online, so the
    // buffer must have room for that many. Counts of 3, 0 and 4 add up to 7. If the number of
    // processors or the counts cannot be had, the result is 0.
    const int processors = libbpf_num_possible_cpus();
    if (processors <= 0) return 0;
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(processors));
    const std::uint32_t zero = 0;
    if (bpf_map_lookup_elem(programs_->released, &zero, counts.data()) != 0) return 0;
    std::uint64_t total = 0;
    for (const std::uint64_t count : counts) total += count;
    return total;
}

#else

// No object can be made in this build, so the methods below exist only to complete the class.
std::unique_ptr<SocketTraffic> SocketTraffic::attach(const std::string&, std::string* error) {
    if (error) *error = "built without BPF support";
    return nullptr;
}

void SocketTraffic::readEach(const std::function<void(const SocketTrafficRecord&)>&) {}

void SocketTraffic::forget(const std::vector<CountedSocket>&) {}
void SocketTraffic::setUidOwners(const users::UidOwners&) {}

std::uint64_t SocketTraffic::closedSoFar() { return 0; }

#endif

}  // namespace quorvel::nfqueue
