#include "platform/nfqueue/SocketAttribution.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/nfqueue/PacketHeaders.h"

#ifdef QUORVEL_ATTRIBUTION_OBJECT
#include <bpf/bpf.h>

#include "platform/nfqueue/CgroupPrograms.h"

QUORVEL_EMBED_BPF_OBJECT(quorvel_attribution_object, QUORVEL_ATTRIBUTION_OBJECT)
#endif

namespace quorvel::nfqueue {

namespace {

// The layouts the programs write (SocketAttribution.bpf.c).
struct ProcessRecord {
    std::uint64_t exeDev;
    std::uint64_t exeIno;
    std::uint32_t tgid;
    std::uint32_t uid;
    std::int32_t exeMntId;
    std::uint32_t recorded;
};
struct ExeKey {
    std::uint64_t dev;
    std::uint64_t ino;
};
constexpr std::size_t kPathSpace = 1024;
struct ExePath {
    std::uint32_t start;
    std::uint32_t length;
    char text[2 * kPathSpace];
};
struct FlowKey {
    std::uint8_t remote[16];
    std::uint16_t localPort;
    std::uint16_t remotePort;
    std::uint8_t protocol;
    std::uint8_t pad[3];
};
static_assert(sizeof(ProcessRecord) == 32 && sizeof(FlowKey) == 24);

enum MapIndex { kCreators, kSenders, kDatagrams, kExePaths, kAllowed, kMapCount };
constexpr const char* kMapNames[kMapCount] = {"creators", "senders", "datagrams", "exe_paths", "allowed"};

}  // namespace

struct SocketAttribution::Maps {
#ifdef QUORVEL_ATTRIBUTION_OBJECT
    std::unique_ptr<CgroupPrograms> programs;
#endif
    int fds[kMapCount] = {-1, -1, -1, -1, -1};
    int allowedProgram = -1;
};

SocketAttribution::SocketAttribution(std::unique_ptr<Maps> maps) : maps_(std::move(maps)) {}
SocketAttribution::~SocketAttribution() = default;

#ifdef QUORVEL_ATTRIBUTION_OBJECT

std::unique_ptr<SocketAttribution> SocketAttribution::attach(const std::string& cgroup, std::string* error) {
    auto maps = std::make_unique<Maps>();
    maps->programs = CgroupPrograms::attach(
        {quorvel_attribution_object_begin,
         static_cast<std::size_t>(quorvel_attribution_object_end - quorvel_attribution_object_begin)},
        "quorvel_attribution", cgroup, error);
    if (!maps->programs) return nullptr;
    maps->allowedProgram = maps->programs->socketFilterFd();
    for (int i = 0; i < kMapCount; ++i) {
        maps->fds[i] = maps->programs->mapFd(kMapNames[i]);
        if (maps->fds[i] < 0) {
            if (error) *error = std::string("attribution map missing: ") + kMapNames[i];
            return nullptr;
        }
    }
    return std::unique_ptr<SocketAttribution>(new SocketAttribution(std::move(maps)));
}

std::optional<AttributedProcess> SocketAttribution::lookup(int map, const void* key) const {
    ProcessRecord record{};
    if (bpf_map_lookup_elem(maps_->fds[map], key, &record) != 0 || !record.recorded) return std::nullopt;
    return AttributedProcess{record.tgid, record.uid, record.exeDev, record.exeIno, record.exeMntId};
}

std::optional<std::string> SocketAttribution::recordedPath(const AttributedProcess& process) const {
    if (process.exeInode == 0) return std::nullopt;
    const ExeKey exe{process.exeDevice, process.exeInode};
    ExePath path;
    if (bpf_map_lookup_elem(maps_->fds[kExePaths], &exe, &path) != 0 || path.start >= kPathSpace ||
        path.start + path.length > sizeof path.text) {
        return std::nullopt;
    }
    return std::string(path.text + path.start, path.length);
}

void SocketAttribution::allow(std::uint64_t cookie) {
    const std::uint8_t yes = 1;
    bpf_map_update_elem(maps_->fds[kAllowed], &cookie, &yes, BPF_ANY);
}

bool SocketAttribution::isAllowed(std::uint64_t cookie) const {
    std::uint8_t value = 0;
    return bpf_map_lookup_elem(maps_->fds[kAllowed], &cookie, &value) == 0;
}

#else

std::unique_ptr<SocketAttribution> SocketAttribution::attach(const std::string&, std::string* error) {
    if (error) *error = "built without BPF support";
    return nullptr;
}

std::optional<AttributedProcess> SocketAttribution::lookup(int, const void*) const { return std::nullopt; }

std::optional<std::string> SocketAttribution::recordedPath(const AttributedProcess&) const { return std::nullopt; }

void SocketAttribution::allow(std::uint64_t) {}

bool SocketAttribution::isAllowed(std::uint64_t) const { return false; }

#endif

std::optional<AttributedProcess> SocketAttribution::sender(std::uint64_t cookie) const {
    return lookup(kSenders, &cookie);
}

std::optional<AttributedProcess> SocketAttribution::creator(std::uint64_t cookie) const {
    return lookup(kCreators, &cookie);
}

std::optional<AttributedProcess> SocketAttribution::datagramSender(const SocketTuple& tuple) const {
    FlowKey key{};
    const IpAddress remote = mappedToIpv6(tuple.remote.address);
    std::memcpy(key.remote, remote.bytes.data(), sizeof key.remote);
    key.localPort = tuple.local.port;
    key.remotePort = tuple.remote.port;
    key.protocol = static_cast<std::uint8_t>(tuple.protocol);
    return lookup(kDatagrams, &key);
}

int SocketAttribution::allowedSocketsProgram() const { return maps_->allowedProgram; }

std::optional<std::string> SocketAttribution::cgroupRoot(const std::string& mountInfo) {
    // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - FSTYPE SOURCE SUPER"
    std::ifstream lines(mountInfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, field;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        while (fields >> field && field != "-") {
        }
        std::string type;
        if (fields >> type && type == "cgroup2" && root == "/") return mountPoint;
    }
    return std::nullopt;
}

}  // namespace quorvel::nfqueue
