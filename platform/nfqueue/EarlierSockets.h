#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct bpf_object;

namespace quorvel::nfqueue {

/// The inet sockets of this network namespace at one moment, by cookie, with the processes that
/// held each of them then. Taken once the attribution programs are attached, it tells the sockets
/// nothing is recorded of because they are older than the programs from those made since.
///
/// Read where the kernel allows by a BPF iterator over every file table (a thread may have one of
/// its own), in one pass in the kernel whatever the number of descriptors open. Elsewhere from every
/// process's descriptors in /proc, a read per descriptor, and the kernel's TCP and UDP tables
/// (sock_diag), which also name the sockets no table holds. A socket whose cookie could not be had
/// (it never had one: the kernel makes a cookie when something first asks for it, and lets the
/// iterator only read one) is known by its file's inode alone. A socket no file table holds at that
/// moment (in a message between processes) is not known to the iterator.
///
/// Kept compact for a million sockets: sorted arrays, some 16 bytes a socket and holder. Immutable
/// once taken.
class EarlierSockets {
public:
    enum class Source { none, kernel, proc };
    struct Options {
        std::string procRoot = "/proc";
        /// False reads /proc and sock_diag even where the iterator works.
        bool useIterator = true;
    };

    /// One socket and one holder of it (`tgid` 0: none), as read.
    struct Entry {
        std::uint64_t cookie = 0;  // 0: known only by its inode
        std::uint32_t inode = 0;
        std::uint32_t tgid = 0;
        bool operator==(const Entry&) const = default;
    };

    /// The kernel's iterator, loaded. Loading (reading the kernel's types, checking the program)
    /// takes a while: it may be done ahead of the moment the sockets are read.
    class Iterator {
    public:
        /// None where the kernel refuses it, with the reason in `why`.
        static std::unique_ptr<Iterator> load(std::string* why);
        ~Iterator();
        Iterator(const Iterator&) = delete;
        Iterator& operator=(const Iterator&) = delete;

    private:
        friend class EarlierSockets;
        Iterator() = default;
        bool read(std::vector<Entry>& into, std::string* why);
        bpf_object* object_ = nullptr;
    };

    EarlierSockets() = default;
    /// Takes the snapshot, with `loaded` where given. Where the iterator was not used, `why` says
    /// why.
    static EarlierSockets take(const Options& options, std::string* why = nullptr, Iterator* loaded = nullptr);

    Source source() const { return source_; }
    bool taken() const { return source_ != Source::none; }
    /// Whether the socket of `cookie` existed.
    bool contains(std::uint64_t cookie) const;
    /// The inode of the socket of `cookie`; none when it did not exist.
    std::optional<std::uint32_t> inodeOf(std::uint64_t cookie) const;
    /// Whether a socket known by its inode alone had `inode`.
    bool containsUnnamed(std::uint32_t inode) const;
    /// The processes (tgids, ascending) holding the socket of `inode` then; empty when none did.
    std::vector<std::uint32_t> holdersOf(std::uint32_t inode) const;
    /// Every process that held any of the sockets, ascending.
    const std::vector<std::uint32_t>& processes() const { return processes_; }
    /// Sockets known by cookie, and by inode alone.
    std::size_t socketCount() const { return cookies_.size(); }
    std::size_t unnamedCount() const { return unnamed_.size(); }
    std::size_t memoryBytes() const;

    /// The snapshot of `entries`, in any order and with repeats.
    EarlierSockets(Source source, const std::vector<Entry>& entries);

private:
    Source source_ = Source::none;
    std::vector<std::uint64_t> cookies_;    // ascending, each once
    std::vector<std::uint32_t> cookieInodes_;  // the inode of each of `cookies_`
    std::vector<std::uint32_t> unnamed_;    // inodes of those without a cookie, ascending
    std::vector<std::uint64_t> holders_;    // inode << 32 | tgid, ascending
    std::vector<std::uint32_t> processes_;  // ascending
};

}  // namespace quorvel::nfqueue
