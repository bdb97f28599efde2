#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

struct bpf_object;
struct bpf_link;

namespace quorvel::nfqueue {

/// A BPF object built into the daemon, loaded and attached to the hooks of one cgroup v2 folder.
/// Socket filter programs are loaded but not attached: their users take them by `programFd`.
/// Everything is detached and unloaded when the object goes. Only in builds with libbpf.
class CgroupPrograms {
public:
    /// None when the kernel cannot load or attach the programs, with the reason in `error`.
    static std::unique_ptr<CgroupPrograms> attach(std::span<const char> image, const char* name,
                                                  const std::string& cgroup, std::string* error);
    ~CgroupPrograms();
    CgroupPrograms(const CgroupPrograms&) = delete;
    CgroupPrograms& operator=(const CgroupPrograms&) = delete;

    /// The map's descriptor; -1 when the object has no such map.
    int mapFd(const char* map) const;
    /// The descriptor of the socket filter program of that name; -1 when there is none.
    int socketFilterFd(const char* name) const;

private:
    CgroupPrograms() = default;
    bpf_object* object_ = nullptr;
    std::vector<bpf_link*> links_;
};

}  // namespace quorvel::nfqueue

/// Embeds the BPF object file at PATH (a string literal) as the bytes NAME_begin..NAME_end.
#define QUORVEL_EMBED_BPF_OBJECT(NAME, PATH)                                                 \
    asm(".pushsection .rodata\n"                                                             \
        ".balign 8\n"                                                                        \
        ".global " #NAME "_begin\n"                                                          \
        ".hidden " #NAME "_begin\n" #NAME "_begin:\n"                                        \
        ".incbin \"" PATH "\"\n"                                                             \
        ".global " #NAME "_end\n"                                                            \
        ".hidden " #NAME "_end\n" #NAME "_end:\n"                                            \
        ".popsection\n");                                                                    \
    extern "C" {                                                                             \
    extern const char NAME##_begin[] __attribute__((visibility("hidden")));                  \
    extern const char NAME##_end[] __attribute__((visibility("hidden")));                    \
    }
