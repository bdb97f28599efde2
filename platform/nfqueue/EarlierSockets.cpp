/*
 * Takes a snapshot of sockets and the processes holding them, then answers lookups from sorted
 * arrays. `take` prefers the BPF iterator and falls back to combining sock_diag with /proc when
 * the iterator is switched off, cannot be loaded or fails while reading. Both sources produce the
 * same flat entries, which the constructor splits into cookies with their inodes, inodes without a
 * cookie, and inode and process pairs. The lookups use binary search, so they depend on the
 * sorting done there.
 */
#include "platform/nfqueue/EarlierSockets.h"

#include <linux/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "platform/nfqueue/EarlierSocketRecord.h"
#include "platform/sockdiag/SockDiag.h"
#include "platform/sockdiag/SocketOwners.h"

#ifdef QUORVEL_EARLIER_SOCKETS_OBJECT
#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include "platform/nfqueue/CgroupPrograms.h"

QUORVEL_EMBED_BPF_OBJECT(quorvel_earlier_sockets_object, QUORVEL_EARLIER_SOCKETS_OBJECT)
#endif

namespace quorvel::nfqueue {

namespace {

using Entry = EarlierSockets::Entry;
// `Iterator::read` lets the kernel write its records directly into a vector of `Entry`, so size
// and field offsets must agree or the fields would be misread.
static_assert(sizeof(quorvel_earlier_socket) == sizeof(Entry) &&
              offsetof(quorvel_earlier_socket, inode) == offsetof(Entry, inode) &&
              offsetof(quorvel_earlier_socket, tgid) == offsetof(Entry, tgid));

// Every socket any process holds in /proc, and the TCP and UDP sockets of this namespace by cookie:
// sockets /proc names but sock_diag does not (other protocols, other namespaces, not inet at all)
// are known by their inode alone.
std::vector<Entry> readFromProc(const std::string& procRoot) {
    std::vector<Entry> entries;
    std::unordered_map<std::uint32_t, std::uint64_t> cookieOf;
    sockdiag::SockDiagDumper dumper;
    // If the dump fails, the map stays empty and the sockets found in /proc are all recorded by
    // inode alone.
    if (const auto dumped = dumper.dumpSendingSockets()) {
        for (const auto& socket : *dumped) {
            if (socket.inode != 0) cookieOf.emplace(socket.inode, socket.cookie);
            // The process is unknown at this point, so tgid is 0. The entry still records the
            // cookie when /proc shows no holder, and the constructor makes no holder pair from it.
            entries.push_back({socket.cookie, socket.inode, 0});
        }
    }
    for (const auto& [inode, pids] : sockdiag::allSocketHolders(procRoot)) {
        // Entries hold 32-bit inodes. Truncating a larger one could make it look like another
        // socket: 4294967301 would become 5.
        if (inode > UINT32_MAX) continue;
        const auto known = cookieOf.find(static_cast<std::uint32_t>(inode));
        const std::uint64_t cookie = known == cookieOf.end() ? 0 : known->second;
        for (const int pid : pids) entries.push_back({cookie, static_cast<std::uint32_t>(inode), static_cast<std::uint32_t>(pid)});
    }
    return entries;
}

}  // namespace

#ifdef QUORVEL_EARLIER_SOCKETS_OBJECT
namespace {
std::string failure(const std::string& what, int error) { return what + ": " + std::strerror(error < 0 ? -error : error); }
}  // namespace

std::unique_ptr<EarlierSockets::Iterator> EarlierSockets::Iterator::load(std::string* why) {
    // A null callback turns off libbpf's messages for the whole process; failures are reported
    // through `why` instead.
    libbpf_set_print(nullptr);
    LIBBPF_OPTS(bpf_object_open_opts, options, .object_name = "quorvel_earlier");
    std::unique_ptr<Iterator> iterator(new Iterator);
    iterator->object_ = bpf_object__open_mem(
        quorvel_earlier_sockets_object_begin,
        static_cast<std::size_t>(quorvel_earlier_sockets_object_end - quorvel_earlier_sockets_object_begin), &options);
    if (!iterator->object_) {
        if (why) *why = failure("opening the iterator", errno);
        return nullptr;
    }
    if (const int e = bpf_object__load(iterator->object_); e != 0) {
        if (why) *why = failure("loading the iterator", e);
        return nullptr;
    }
    return iterator;
}

EarlierSockets::Iterator::~Iterator() {
    if (object_) bpf_object__close(object_);
}

// Appends to `into`. The link and descriptor belong to this call and are released at its end,
// while the loaded object stays with the Iterator.
bool EarlierSockets::Iterator::read(std::vector<Entry>& into, std::string* why) {
    bpf_program* program = bpf_object__find_program_by_name(object_, "held_sockets");
    bpf_link* link = program ? bpf_program__attach_iter(program, nullptr) : nullptr;
    if (!link) {
        if (why) *why = failure("attaching the iterator", errno);
        return false;
    }
    const int fd = bpf_iter_create(bpf_link__fd(link));
    bool ok = fd >= 0;
    if (!ok && why) *why = failure("reading the iterator", errno);
    // Read straight into place, a chunk at a time.
    constexpr std::size_t kChunk = 1 << 14;
    // Counted in bytes, not entries, because a read may end in the middle of a record.
    std::size_t used = into.size() * sizeof(Entry);
    while (ok) {
        // The extra entry makes room for such a partial record. With 16-byte entries and 40 bytes
        // used, 2 + 16384 + 1 entries leave 262152 bytes free, enough for the 262144 requested;
        // without the extra one only 262136 would be left.
        into.resize(used / sizeof(Entry) + kChunk + 1);
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(into.data()) + used, kChunk * sizeof(Entry));
        // The kernel hands back a read that went past a million descriptors without a socket.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0 && why) *why = failure("reading the iterator", errno);
        if (n <= 0) {
            // Zero is the end of the data; a negative result is an error that makes the whole read
            // fail.
            ok = n == 0;
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    // Cuts off the unused space, and any incomplete record at the end.
    into.resize(used / sizeof(Entry));
    if (fd >= 0) ::close(fd);
    bpf_link__destroy(link);
    return ok;
}
#else
std::unique_ptr<EarlierSockets::Iterator> EarlierSockets::Iterator::load(std::string* why) {
    if (why) *why = "built without BPF support";
    return nullptr;
}
EarlierSockets::Iterator::~Iterator() = default;
bool EarlierSockets::Iterator::read(std::vector<Entry>&, std::string*) { return false; }
#endif

// `why` explains why the iterator was not used, not that the call failed: a snapshot from /proc is
// returned even when it is set. `loaded` remains the caller's; without it an iterator is loaded
// for this call alone.
EarlierSockets EarlierSockets::take(const Options& options, std::string* why, Iterator* loaded) {
    if (options.useIterator) {
        std::unique_ptr<Iterator> own;
        if (!loaded) loaded = (own = Iterator::load(why)).get();
        std::vector<Entry> entries;
        // A read that fails midway may leave entries behind. They are dropped with this vector, so
        // the two sources are never mixed.
        if (loaded && loaded->read(entries, why)) return EarlierSockets(Source::kernel, entries);
    } else if (why) {
        *why = "switched off";
    }
    return EarlierSockets(Source::proc, readFromProc(options.procRoot));
}

namespace {

template <typename T>
void sortUnique(std::vector<T>& values) {
    // Sorting comes first because `unique` removes only neighbouring duplicates. Releasing the
    // spare capacity also lowers what `memoryBytes` reports.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    values.shrink_to_fit();
}

}  // namespace

EarlierSockets::EarlierSockets(Source source, const std::vector<Entry>& entries) : source_(source) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> named;
    for (const Entry& e : entries) {
        if (e.cookie != 0) {
            named.emplace_back(e.cookie, e.inode);
        } else if (e.inode != 0) {
            unnamed_.push_back(e.inode);
        }
        // The inode goes in the upper half and the process in the lower, so sorting groups a
        // socket's holders together. Inode 5 held by process 7 becomes 21474836487.
        if (e.inode != 0 && e.tgid != 0) holders_.push_back(std::uint64_t{e.inode} << 32 | e.tgid);
    }
    sortUnique(named);
    cookies_.reserve(named.size());
    cookieInodes_.reserve(named.size());
    for (const auto& [cookie, inode] : named) {
        // One inode a cookie: a socket's file does not change.
        if (!cookies_.empty() && cookies_.back() == cookie) continue;
        // The two arrays grow in step: an index found in `cookies_` is used directly in
        // `cookieInodes_`.
        cookies_.push_back(cookie);
        cookieInodes_.push_back(inode);
    }
    sortUnique(unnamed_);
    sortUnique(holders_);
    // The cast keeps the lower half, the process. These come out in inode order with repeats,
    // hence another sort.
    for (const std::uint64_t holder : holders_) processes_.push_back(static_cast<std::uint32_t>(holder));
    sortUnique(processes_);
}

bool EarlierSockets::contains(std::uint64_t cookie) const {
    return cookie != 0 && std::binary_search(cookies_.begin(), cookies_.end(), cookie);
}

std::optional<std::uint32_t> EarlierSockets::inodeOf(std::uint64_t cookie) const {
    const auto at = std::lower_bound(cookies_.begin(), cookies_.end(), cookie);
    // `lower_bound` gives the first cookie not below the one sought, so equality still has to be
    // checked.
    if (cookie == 0 || at == cookies_.end() || *at != cookie) return std::nullopt;
    return cookieInodes_[static_cast<std::size_t>(at - cookies_.begin())];
}

bool EarlierSockets::containsUnnamed(std::uint32_t inode) const {
    return inode != 0 && std::binary_search(unnamed_.begin(), unnamed_.end(), inode);
}

std::vector<std::uint32_t> EarlierSockets::holdersOf(std::uint32_t inode) const {
    std::vector<std::uint32_t> holders;
    // Starts at the smallest value the inode can have, with process 0, and walks until the upper
    // half changes. For inode 5 that start is 21474836480. An unknown inode gives an empty list.
    for (auto at = std::lower_bound(holders_.begin(), holders_.end(), std::uint64_t{inode} << 32);
         at != holders_.end() && *at >> 32 == inode; ++at) {
        holders.push_back(static_cast<std::uint32_t>(*at));
    }
    return holders;
}

std::size_t EarlierSockets::memoryBytes() const {
    // Counts allocated capacity rather than elements in use, and leaves out the object itself.
    return cookies_.capacity() * sizeof(std::uint64_t) + cookieInodes_.capacity() * sizeof(std::uint32_t) +
           unnamed_.capacity() * sizeof(std::uint32_t) +
           holders_.capacity() * sizeof(std::uint64_t) + processes_.capacity() * sizeof(std::uint32_t);
}

}  // namespace quorvel::nfqueue
