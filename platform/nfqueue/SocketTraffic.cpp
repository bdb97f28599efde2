#include "platform/nfqueue/SocketTraffic.h"

#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifdef QUORVEL_TRAFFIC_OBJECT
#include <bpf/bpf.h>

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
    std::uint8_t pad[7];
    std::uint32_t holeStart[4];
    std::uint32_t holeEnd[4];
};
static_assert(sizeof(Owner) == 48 && sizeof(Traffic) == 128);

// Entries per batched look-up: a few system calls for a busy machine's sockets.
constexpr std::uint32_t kBatch = 1024;
// The kernel's "operation not supported" (ENOTSUPP), which has no name in user space.
constexpr int kKernelNotSupported = 524;

SocketTrafficRecord recordOf(std::uint64_t cookie, const Traffic& t, std::uint64_t nsPerTick) {
    SocketTrafficRecord r;
    r.cookie = cookie;
    r.tgid = t.owner.tgid;
    r.uid = t.owner.uid;
    r.startTime = t.owner.startNs / nsPerTick;
    r.exeDevice = t.owner.exeDev;
    r.exeInode = t.owner.exeIno;
    r.comm.assign(t.owner.comm, ::strnlen(t.owner.comm, sizeof t.owner.comm));
    r.bytesIn = t.bytesIn;
    r.bytesOut = t.bytesOut;
    r.closed = t.closed != 0;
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
    int traffic = -1;
    // /proc counts start times in clock ticks (USER_HZ).
    std::uint64_t nsPerTick = 1'000'000'000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    bool batches = true;
};

SocketTraffic::SocketTraffic(std::unique_ptr<Programs> programs) : programs_(std::move(programs)) {}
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
    if (programs->traffic < 0) {
        if (error) *error = "traffic map missing";
        return nullptr;
    }
    return std::unique_ptr<SocketTraffic>(new SocketTraffic(std::move(programs)));
}

std::vector<SocketTrafficRecord> SocketTraffic::read() {
    std::vector<SocketTrafficRecord> records;
    const int fd = programs_->traffic;
    if (programs_->batches) {
        std::vector<std::uint64_t> keys(kBatch);
        std::vector<Traffic> values(kBatch);
        std::uint64_t position = 0;
        bool first = true;
        for (;;) {
            std::uint32_t count = kBatch;
            const int result = bpf_map_lookup_batch(fd, first ? nullptr : &position, &position, keys.data(),
                                                    values.data(), &count, nullptr);
            const int e = result < 0 ? errno : 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                records.push_back(recordOf(keys[i], values[i], programs_->nsPerTick));
            }
            first = false;
            if (result == 0) continue;
            if (e == ENOENT) return records;
            // Kernels without batched look-ups take the step-by-step walk below, and so does a
            // bucket too full for one batch.
            if (e == ENOSPC) {
                records.clear();
                break;
            }
            if (e != EINVAL && e != kKernelNotSupported && e != EOPNOTSUPP) return records;
            programs_->batches = false;
            records.clear();
            break;
        }
    }
    std::uint64_t key = 0;
    std::uint64_t next = 0;
    const std::uint64_t* previous = nullptr;
    while (bpf_map_get_next_key(fd, previous, &next) == 0) {
        Traffic value{};
        if (bpf_map_lookup_elem(fd, &next, &value) == 0) {
            records.push_back(recordOf(next, value, programs_->nsPerTick));
        }
        key = next;
        previous = &key;
    }
    return records;
}

void SocketTraffic::forget(const std::vector<std::uint64_t>& cookies) {
    if (cookies.empty()) return;
    std::uint32_t count = static_cast<std::uint32_t>(cookies.size());
    if (programs_->batches && bpf_map_delete_batch(programs_->traffic, cookies.data(), &count, nullptr) == 0) return;
    for (const std::uint64_t cookie : cookies) bpf_map_delete_elem(programs_->traffic, &cookie);
}

#else

std::unique_ptr<SocketTraffic> SocketTraffic::attach(const std::string&, std::string* error) {
    if (error) *error = "built without BPF support";
    return nullptr;
}

std::vector<SocketTrafficRecord> SocketTraffic::read() { return {}; }

void SocketTraffic::forget(const std::vector<std::uint64_t>&) {}

#endif

}  // namespace quorvel::nfqueue
