/*
 * Turns a BPF object image held in memory into programs attached to one cgroup folder. `attach`
 * opens, loads and then links in that order, and a half-built object is undone by its destructor
 * when any step fails. The links and the loaded object live exactly as long as the instance, so
 * descriptors handed out by the lookups must not be used after it is gone.
 */
#include "platform/nfqueue/CgroupPrograms.h"

#ifdef QUORVEL_WITH_LIBBPF

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::nfqueue {

namespace {

int quiet(libbpf_print_level, const char*, va_list) { return 0; }

std::string failure(const std::string& what, int error) {
    // Takes both libbpf's negative returns and plain errno values: -22 and 22 give the same text.
    return what + ": " + std::strerror(error < 0 ? -error : error);
}

}  // namespace

std::unique_ptr<CgroupPrograms> CgroupPrograms::attach(std::span<const char> image, const char* name,
                                                       const std::string& cgroup, std::string* error) {
    // The print callback is libbpf's one setting for the whole process, so this silences its other
    // users too.
    libbpf_set_print(quiet);
    std::unique_ptr<CgroupPrograms> programs(new CgroupPrograms);
    LIBBPF_OPTS(bpf_object_open_opts, options, .object_name = name);
    programs->object_ = bpf_object__open_mem(image.data(), image.size(), &options);
    if (!programs->object_) {
        if (error) *error = failure(std::string("opening the ") + name + " programs", errno);
        return nullptr;
    }
    if (const int e = bpf_object__load(programs->object_); e != 0) {
        if (error) *error = failure(std::string("loading the ") + name + " programs", e);
        return nullptr;
    }
    const int folder = ::open(cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        if (error) *error = failure("opening cgroup " + cgroup, errno);
        return nullptr;
    }
    bpf_program* program = nullptr;
    bpf_object__for_each_program(program, programs->object_) {
        if (bpf_program__type(program) == BPF_PROG_TYPE_SOCKET_FILTER) continue;
        bpf_link* link = bpf_program__attach_cgroup(program, folder);
        if (!link) {
            // Saved first, because `close` may overwrite errno. Links made in earlier rounds are
            // destroyed with `programs` on return, so no partial attachment stays.
            const int e = errno;
            ::close(folder);
            if (error) *error = failure(std::string("attaching ") + bpf_program__name(program) + " to " + cgroup, e);
            return nullptr;
        }
        programs->links_.push_back(link);
    }
    ::close(folder);
    return programs;
}

CgroupPrograms::~CgroupPrograms() {
    for (bpf_link* link : links_) bpf_link__destroy(link);
    if (object_) bpf_object__close(object_);
}

int CgroupPrograms::mapFd(const char* map) const { return bpf_object__find_map_fd_by_name(object_, map); }

int CgroupPrograms::socketFilterFd(const char* name) const {
    const bpf_program* program = bpf_object__find_program_by_name(object_, name);
    // The name of a cgroup program also yields -1, since the type is checked as well.
    if (!program || bpf_program__type(program) != BPF_PROG_TYPE_SOCKET_FILTER) return -1;
    return bpf_program__fd(program);
}

}  // namespace quorvel::nfqueue

#endif
