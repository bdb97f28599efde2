#include "platform/nfqueue/SocketAttribution.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/nfqueue/PacketHeaders.h"

#ifdef QUORVEL_ATTRIBUTION_OBJECT
#include <bpf/bpf.h>
#include <bpf/libbpf.h>

// The BPF object, built with the library.
asm(".pushsection .rodata\n"
    ".balign 8\n"
    ".global quorvel_attribution_object_begin\n"
    ".hidden quorvel_attribution_object_begin\n"
    "quorvel_attribution_object_begin:\n"
    ".incbin \"" QUORVEL_ATTRIBUTION_OBJECT "\"\n"
    ".global quorvel_attribution_object_end\n"
    ".hidden quorvel_attribution_object_end\n"
    "quorvel_attribution_object_end:\n"
    ".popsection\n");
extern "C" {
extern const char quorvel_attribution_object_begin[] __attribute__((visibility("hidden")));
extern const char quorvel_attribution_object_end[] __attribute__((visibility("hidden")));
}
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
    bpf_object* object = nullptr;
    std::vector<bpf_link*> links;
    ~Maps() {
        for (bpf_link* link : links) bpf_link__destroy(link);
        if (object) bpf_object__close(object);
    }
#endif
    int fds[kMapCount] = {-1, -1, -1, -1, -1};
    int allowedProgram = -1;
};

SocketAttribution::SocketAttribution(std::unique_ptr<Maps> maps) : maps_(std::move(maps)) {}
SocketAttribution::~SocketAttribution() = default;

#ifdef QUORVEL_ATTRIBUTION_OBJECT

namespace {

int quiet(libbpf_print_level, const char*, va_list) { return 0; }

std::string failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error < 0 ? -error : error);
}

}  // namespace

std::unique_ptr<SocketAttribution> SocketAttribution::attach(const std::string& cgroup, std::string* error) {
    libbpf_set_print(quiet);
    auto maps = std::make_unique<Maps>();
    LIBBPF_OPTS(bpf_object_open_opts, options, .object_name = "quorvel_attribution");
    maps->object = bpf_object__open_mem(quorvel_attribution_object_begin,
                                        static_cast<std::size_t>(quorvel_attribution_object_end -
                                                                 quorvel_attribution_object_begin),
                                        &options);
    if (!maps->object) {
        if (error) *error = failure("opening the attribution programs", errno);
        return nullptr;
    }
    if (const int e = bpf_object__load(maps->object); e != 0) {
        if (error) *error = failure("loading the attribution programs", e);
        return nullptr;
    }
    const int folder = ::open(cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        if (error) *error = failure("opening cgroup " + cgroup, errno);
        return nullptr;
    }
    bpf_program* program = nullptr;
    bpf_object__for_each_program(program, maps->object) {
        if (bpf_program__type(program) == BPF_PROG_TYPE_SOCKET_FILTER) {
            maps->allowedProgram = bpf_program__fd(program);
            continue;
        }
        bpf_link* link = bpf_program__attach_cgroup(program, folder);
        if (!link) {
            const int e = errno;
            ::close(folder);
            if (error) *error = failure(std::string("attaching ") + bpf_program__name(program) + " to " + cgroup, e);
            return nullptr;
        }
        maps->links.push_back(link);
    }
    ::close(folder);
    for (int i = 0; i < kMapCount; ++i) {
        maps->fds[i] = bpf_object__find_map_fd_by_name(maps->object, kMapNames[i]);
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
