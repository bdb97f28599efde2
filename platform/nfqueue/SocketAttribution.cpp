/*
 * Connects user space to BPF programs through shared maps: the programs record sockets, queued
 * packets and traffic, and this code reads those records and writes back verdicts, settings and
 * uid ranges. Everything starts with attach, which loads the programs, finds their maps, opens the
 * event ring and writes a first configuration before handing out the object. After that, a caller
 * takes the senders filed for a packet with takePending, stores its decision with setVerdict, and
 * learns of closed sockets and reached limits through takeEvents. Each verdict carries a policy
 * generation, so one given under an earlier policy reads as none. The settings live in a single
 * map value written by both setLimits and configure, which is why a full copy is kept here under a
 * lock.
 */
#include "platform/nfqueue/SocketAttribution.h"

#include <linux/types.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>
#include <fstream>
#include <sstream>

#include "platform/nfqueue/AttributionRecords.h"
#include "platform/nfqueue/DestinationClass.h"
#include "platform/nfqueue/UidRangeMaps.h"

#ifdef QUORVEL_ATTRIBUTION_OBJECT
#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include "platform/nfqueue/CgroupPrograms.h"

// Provides the begin and end symbols from which attach computes the size of the embedded object.
QUORVEL_EMBED_BPF_OBJECT(quorvel_attribution_object, QUORVEL_ATTRIBUTION_OBJECT)
#endif

namespace quorvel::nfqueue {

#ifdef QUORVEL_ATTRIBUTION_OBJECT
namespace {

// Key of the exe_paths map. The kernel reads the key as raw bytes, so the layout must match the
// programs' own; two 64-bit fields leave no padding that could hold stray bytes.
struct ExeKey {
    std::uint64_t dev;
    std::uint64_t ino;
};
constexpr std::size_t kPathSpace = 1024;
// Value of the exe_paths map. The path does not begin at text[0] but at text[start] and runs for
// length bytes: with start 1000 and length 24 it occupies text[1000] to text[1023]. The second
// half of text gives room to a path that begins just below kPathSpace.
struct ExePath {
    std::uint32_t start;
    std::uint32_t length;
    char text[2 * kPathSpace];
};
// These records cross the kernel boundary as raw bytes, so a change of size must stop the build
// instead of shifting fields at run time.
static_assert(sizeof(quorvel_process) == 32 && sizeof(quorvel_pending_key) == 40);

// Indexes both kMapNames and Maps::fds. A new entry goes before kMapCount, with its name at the
// same position in kMapNames and one more -1 in fds; a missing initializer would become 0, which
// is a valid descriptor number.
enum MapIndex {
    kSockets,
    kUserSockets,
    kVerdicts,
    kConfig,
    kQuotaUsed,
    kQuotaUnsent,
    kPending,
    kEvents,
    kExePaths,
    kUserQueue,
    kClosedVerdicts,
    kQueueTotals,
    kUidRanges,
    kUidRangeSet,
    kMapCount
};
constexpr const char* kMapNames[kMapCount] = {
    "sockets",   "user_sockets", "verdicts",        "settings_map", "quota_used",    "quota_unsent",  "pending",
    "events",    "exe_paths",    "user_queue",      "closed_verdicts", "queue_totals", "uid_ranges", "uid_range_set"};

// Records for at most this many sockets of one user (root excepted); as in the programs.
constexpr std::uint64_t kUserShare = 1 << 16;

// Nanoseconds on the monotonic clock, which setting the wall clock does not move: 2 s and 5 ns
// give 2000000005. The last_ns stamps that settleQueue compares with this must come from the same
// clock.
std::uint64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

// The values are positional, so their order must follow the fields of flowfilter::RecordedProcess.
AttributedProcess fromRecord(const quorvel_process& p) {
    return {p.tgid, p.uid, p.exe_dev, p.exe_ino, p.exe_mnt_id};
}

// What the kernel recorded of a socket, as a packet of it filed now names it (as the programs
// fill a pending slot).
std::optional<flowfilter::RecordedSender> namedBy(const quorvel_socket& record, std::uint64_t& listener) {
    using How = flowfilter::RecordedSender::How;
    // A claim of 2 marks a finished sender and 0 means none has begun. With any other value the
    // sender is being written, so neither branch applies and the result is none: naming the
    // creator then could contradict the sender about to appear.
    if (record.sender_claim == 2 && record.sender.recorded == 1) return flowfilter::RecordedSender{{fromRecord(record.sender)}, How::sender};
    if (record.sender_claim == 0 && record.creator.recorded == 1) {
        if (!record.accepted) return flowfilter::RecordedSender{{fromRecord(record.creator)}, How::creator};
        // The only path that sets listener; otherwise the caller's initial value stays.
        listener = record.listener;
        return flowfilter::RecordedSender{{fromRecord(record.creator)}, How::accepted};
    }
    return std::nullopt;
}

// Packs one verdict into the byte the programs read. The cast works only while the numbers of Kind
// equal the QUORVEL_VERDICT_ALLOW and QUORVEL_VERDICT_BLOCK bits that decode tests. The quota bit
// is added to allow alone, so a blocked or unknown verdict loses its quota flag and reads back
// without it.
std::uint8_t encode(SocketVerdict::Kind kind, bool quota) {
    auto value = static_cast<std::uint8_t>(kind);
    if (quota && kind == SocketVerdict::Kind::allow) value |= QUORVEL_VERDICT_QUOTA;
    return value;
}

SocketVerdict::Kind decode(std::uint8_t value) {
    // Block is tested first, so it wins should both bits be set; a byte with neither is unknown.
    if (value & QUORVEL_VERDICT_BLOCK) return SocketVerdict::Kind::block;
    if (value & QUORVEL_VERDICT_ALLOW) return SocketVerdict::Kind::allow;
    return SocketVerdict::Kind::unknown;
}

// Builds the key in the form the programs file packets under. Addresses of both families are
// brought to IPv6 form, so one key layout serves both, and the ports are copied without any change
// of byte order.
quorvel_pending_key keyOf(const PendingKey& key) {
    // Zeroed first because the map compares whole keys byte by byte: leftover bytes in fields not
    // set below would make equal addresses miss each other.
    quorvel_pending_key out{};
    const IpAddress local = mappedToIpv6(key.local.address);
    const IpAddress remote = mappedToIpv6(key.remote.address);
    std::memcpy(out.local, local.bytes.data(), sizeof out.local);
    std::memcpy(out.remote, remote.bytes.data(), sizeof out.remote);
    out.local_port = key.local.port;
    out.remote_port = key.remote.port;
    out.protocol = static_cast<std::uint8_t>(key.protocol);
    return out;
}

}  // namespace
#endif

// State shared by all methods. It sits on the heap behind maps_, so its address stays the same
// when the owning pointer moves, which the ring buffer callback relies on.
struct SocketAttribution::Maps {
#ifdef QUORVEL_ATTRIBUTION_OBJECT
    std::unique_ptr<CgroupPrograms> programs;
    ring_buffer* events = nullptr;
    std::function<void(const Event&)> handler;
    ~Maps() {
        // Runs before the members are destroyed, so the ring goes while programs still holds the
        // map it reads.
        if (events) ring_buffer__free(events);
    }
#endif
    // Borrowed from programs through mapFd and not closed here. One -1 per MapIndex entry, 14 in
    // all.
    int fds[kMapCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    SocketPrograms filters;
    // Guards limits, config, owners and rangeBase, and is held across the map writes too, so that
    // the maps receive changes in the same order as these copies.
    std::mutex configLock;
    SocketAttribution::Limits limits;
    // The settings as last written. A map update replaces the whole value, so setLimits and
    // configure each change their own fields here and write everything; starting from an empty
    // struct would wipe the other's fields.
    quorvel_config config{};
    users::UidOwners owners;
    // What writeUidRanges returned last, handed back to it on the next call.
    std::uint32_t rangeBase = 0;
};

SocketAttribution::SocketAttribution(std::unique_ptr<Maps> maps) : maps_(std::move(maps)) {}
SocketAttribution::~SocketAttribution() = default;

const SocketPrograms& SocketAttribution::programs() const { return maps_->filters; }

#ifdef QUORVEL_ATTRIBUTION_OBJECT

// Builds the state step by step and gives up at the first failure; the local unique_ptr then
// releases whatever was already attached.
std::unique_ptr<SocketAttribution> SocketAttribution::attach(const std::string& cgroup, std::string* error) {
    auto maps = std::make_unique<Maps>();
    maps->programs = CgroupPrograms::attach(
        {quorvel_attribution_object_begin,
         static_cast<std::size_t>(quorvel_attribution_object_end - quorvel_attribution_object_begin)},
        "quorvel_attribution", cgroup, error);
    if (!maps->programs) return nullptr;
    maps->filters = {maps->programs->socketFilterFd("quorvel_pass"), maps->programs->socketFilterFd("quorvel_block"),
                     maps->programs->socketFilterFd("quorvel_record"),
                     maps->programs->socketFilterFd("quorvel_release")};
    if (!maps->filters.valid()) {
        if (error) *error = "attribution socket filters missing";
        return nullptr;
    }
    for (int i = 0; i < kMapCount; ++i) {
        maps->fds[i] = maps->programs->mapFd(kMapNames[i]);
        if (maps->fds[i] < 0) {
            if (error) *error = std::string("attribution map missing: ") + kMapNames[i];
            return nullptr;
        }
    }
    // Taken before maps is moved into the object below. The pointer stays valid because the move
    // passes on ownership without relocating the Maps.
    Maps* raw = maps.get();
    maps->events = ring_buffer__new(
        maps->fds[kEvents],
        [](void* context, void* data, std::size_t size) -> int {
            auto* self = static_cast<Maps*>(context);
            // Short records and events arriving with no handler set are skipped. The callback
            // returns 0 throughout because a negative value would make ring_buffer__consume stop
            // early.
            if (size < sizeof(quorvel_event) || !self->handler) return 0;
            quorvel_event event;
            std::memcpy(&event, data, sizeof event);
            if (event.kind == QUORVEL_EVENT_RELEASED) self->handler({Event::Kind::released, event.cookie});
            if (event.kind == QUORVEL_EVENT_QUOTA_USED) {
                self->handler({Event::Kind::quotaUsed, 0, event.generation});
            }
            return 0;
        },
        raw, nullptr);
    if (!maps->events) {
        if (error) *error = "cannot read the attribution events";
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it.
    auto attribution = std::unique_ptr<SocketAttribution>(new SocketAttribution(std::move(maps)));
    // Until the daemon says otherwise every packet passes.
    attribution->configure(false, 0, false, -1, true);
    return attribution;
}

// Reads one of the two processes in the socket's record. None covers both a socket without a
// record and a record whose chosen process is not marked as recorded.
std::optional<AttributedProcess> SocketAttribution::lookup(bool sender, std::uint64_t cookie) const {
    quorvel_socket record{};
    if (bpf_map_lookup_elem(maps_->fds[kSockets], &cookie, &record) != 0) return std::nullopt;
    const quorvel_process& p = sender ? record.sender : record.creator;
    if (p.recorded != 1) return std::nullopt;
    return fromRecord(p);
}

// Compares the user's record count with the share in force. The uid is first mapped to its owner,
// since records are counted per user: a subordinate uid uses up its owner's share. With the
// default share of 65536, a count of 65535 gives false and 65536 gives true. User 0 is never
// exhausted, and a user with no counter has used nothing.
bool SocketAttribution::shareExhausted(std::uint32_t uid) const {
    std::uint64_t share = kUserShare;
    std::uint32_t user = uid;
    {
        std::lock_guard lock(maps_->configLock);
        // Zero means no limit was given, so the default stays.
        if (maps_->limits.userShare != 0) share = maps_->limits.userShare;
        user = maps_->owners.ownerOf(uid);
    }
    std::uint64_t count = 0;
    return user != 0 && bpf_map_lookup_elem(maps_->fds[kUserSockets], &user, &count) == 0 && count >= share;
}

void SocketAttribution::setLimits(const Limits& limits) {
    std::lock_guard lock(maps_->configLock);
    maps_->limits = limits;
    // A reference, so the generation, flags and quota limit set by configure stay in the value
    // written below.
    quorvel_config& config = maps_->config;
    config.queue_budget = limits.queueBudget;
    config.queue_cap = limits.queueCap;
    config.queue_contended = limits.queueContended;
    config.user_share = limits.userShare;
    config.user_guarantee = limits.userGuarantee;
    config.users_pool = limits.usersPool;
    config.users_cap = limits.usersCap;
    const std::uint32_t zero = 0;
    bpf_map_update_elem(maps_->fds[kConfig], &zero, &config, BPF_ANY);
}

SocketAttribution::Limits SocketAttribution::limits() const {
    std::lock_guard lock(maps_->configLock);
    return maps_->limits;
}

// Keeps the owners in two places that must agree: the copy here answers shareExhausted, and the
// range maps serve the programs.
void SocketAttribution::setUidOwners(const users::UidOwners& owners) {
    std::lock_guard lock(maps_->configLock);
    maps_->owners = owners;
    maps_->rangeBase = writeUidRanges(maps_->fds[kUidRanges], maps_->fds[kUidRangeSet], owners, maps_->rangeBase);
}

// Clears what lost packets left behind, in three passes: filed entries, then each user's places,
// then the totals. It must run only when the queue is empty, because stale entries are taken as
// lost without looking for their packets. youngLeft is only ever set to true, so the caller
// initializes it to false.
std::size_t SocketAttribution::settleQueue(dispatch::Seconds olderThan, bool* youngLeft) {
    // Seconds to nanoseconds: 0.5 becomes 500000000.
    const auto age = static_cast<std::uint64_t>(olderThan * 1e9);
    const std::uint64_t now = monotonicNs();
    // A program may stamp an entry after now was read. Without the first test the unsigned
    // subtraction would wrap to a huge age and a fresh entry would count as stale.
    const auto stale = [&](std::uint64_t at) { return now > at && now - at >= age; };
    // A packet sent to the queue just now may still be on its way in: what it filed is young.
    std::vector<quorvel_pending_key> lost;
    quorvel_pending_key key{}, next{};
    const void* at = nullptr;
    while (bpf_map_get_next_key(maps_->fds[kPending], at, &next) == 0) {
        quorvel_pending entry{};
        if (bpf_map_lookup_elem(maps_->fds[kPending], &next, &entry) == 0) {
            if (stale(entry.last_ns)) {
                // Collected now and deleted after the walk: bpf_map_get_next_key may start over
                // from the first key when the key it is given has gone.
                lost.push_back(next);
            } else if (youngLeft) {
                *youngLeft = true;
            }
        }
        key = next;
        at = &key;
    }
    for (const quorvel_pending_key& gone : lost) bpf_map_delete_elem(maps_->fds[kPending], &gone);
    // Places still held in an empty queue were held for packets the kernel lost.
    std::uint32_t user = 0, nextUser = 0;
    const void* atUser = nullptr;
    std::uint64_t freedPlaces = 0, freedUsers = 0;
    bool held = false;
    while (bpf_map_get_next_key(maps_->fds[kUserQueue], atUser, &nextUser) == 0) {
        quorvel_user_queue places{};
        if (bpf_map_lookup_elem(maps_->fds[kUserQueue], &nextUser, &places) == 0 && places.waiting != 0) {
            if (stale(places.last_ns)) {
                freedPlaces += places.waiting;
                ++freedUsers;
                places.waiting = 0;
                // The entry is written back with zero places instead of being deleted, so the walk
                // can go on from it. BPF_EXIST keeps the write from bringing back an entry removed
                // meanwhile.
                bpf_map_update_elem(maps_->fds[kUserQueue], &nextUser, &places, BPF_EXIST);
            } else {
                // Some user still has recent places, so the totals below may only be reduced, not
                // cleared.
                held = true;
                if (youngLeft) *youngLeft = true;
            }
        }
        user = nextUser;
        atUser = &user;
    }
    // The totals are counted by the record program on every CPU as this runs: written here only
    // in one quick read and write, and by what was freed, not from a count taken over the scan
    // (a user counted in while the scan ran and counted out before the write would stay counted).
    // Once nobody holds a place, what they still count was lost.
    const std::uint32_t zero = 0;
    quorvel_queue_totals totals{};
    if (bpf_map_lookup_elem(maps_->fds[kQueueTotals], &zero, &totals) == 0) {
        quorvel_queue_totals settled{};
        if (held) {
            // With 10 places counted and 4 freed, 6 remain while someone still holds places; if
            // nobody does, settled stays at zero. The min keeps the subtraction from wrapping when
            // the total has already fallen below what was freed.
            settled.waiting = totals.waiting - std::min<std::uint64_t>(totals.waiting, freedPlaces);
            settled.users_waiting = totals.users_waiting - freedUsers;
        }
        // Skips the write when nothing changes, which avoids overwriting counts the programs may
        // be updating.
        if (settled.waiting != totals.waiting || settled.users_waiting != totals.users_waiting) {
            bpf_map_update_elem(maps_->fds[kQueueTotals], &zero, &settled, BPF_EXIST);
        }
    }
    return lost.size();
}

// Counts by walking the keys, so the cost grows with the map, and entries added or removed during
// the walk may or may not be counted.
std::size_t SocketAttribution::verdictCount() const {
    std::size_t count = 0;
    std::uint64_t key = 0, next = 0;
    const void* at = nullptr;
    while (bpf_map_get_next_key(maps_->fds[kVerdicts], at, &next) == 0) {
        ++count;
        key = next;
        at = &key;
    }
    return count;
}

// Expects the owning user, not any uid: no owner mapping is done here. A user without an entry
// holds no places.
std::uint64_t SocketAttribution::queuePlaces(std::uint32_t user) const {
    quorvel_user_queue places{};
    if (bpf_map_lookup_elem(maps_->fds[kUserQueue], &user, &places) != 0) return 0;
    return places.waiting;
}

// Reads the programs' running total instead of summing over users; a failed lookup leaves it at
// zero.
std::uint64_t SocketAttribution::queuePlaces() const {
    const std::uint32_t zero = 0;
    quorvel_queue_totals totals{};
    bpf_map_lookup_elem(maps_->fds[kQueueTotals], &zero, &totals);
    return totals.waiting;
}

std::size_t SocketAttribution::pendingCount() const {
    std::size_t count = 0;
    quorvel_pending_key key{}, next{};
    const void* at = nullptr;
    while (bpf_map_get_next_key(maps_->fds[kPending], at, &next) == 0) {
        ++count;
        key = next;
        at = &key;
    }
    return count;
}

std::optional<std::string> SocketAttribution::recordedPath(const AttributedProcess& process) const {
    // Inode 0 means no executable was recorded, so there is no key to look up.
    if (process.exeInode == 0) return std::nullopt;
    const ExeKey exe{process.exeDevice, process.exeInode};
    // Left uninitialized: the || chain below reads it only after a successful lookup has filled
    // it.
    ExePath path;
    if (bpf_map_lookup_elem(maps_->fds[kExePaths], &exe, &path) != 0 || path.start >= kPathSpace ||
        path.start + path.length > sizeof path.text) {
        return std::nullopt;
    }
    return std::string(path.text + path.start, path.length);
}

// Takes the entry and turns its slots into senders. A sender whose process cannot be named is
// still listed, with its cookie and no recorded process.
std::optional<Pending> SocketAttribution::takePending(const PendingKey& key) {
    const quorvel_pending_key raw = keyOf(key);
    quorvel_pending entry{};
    // Lookup and removal are one operation, so a packet filed in between cannot be deleted unread,
    // and of two callers with the same key only one gets the entry.
    if (bpf_map_lookup_and_delete_elem(maps_->fds[kPending], &raw, &entry) != 0) return std::nullopt;
    Pending pending;
    pending.overflow = entry.overflow != 0;
    for (const quorvel_pending_slot& slot : entry.slots) {
        // Cookie 0 marks an unused slot.
        if (slot.cookie == 0) continue;
        PendingSender sender{slot.cookie, static_cast<std::uint32_t>(slot.packets), std::nullopt, 0, slot.socket_uid};
        using How = flowfilter::RecordedSender::How;
        // The route says how the program chose the process at filing time, and that choice is kept
        // even if the socket's record has changed since.
        switch (slot.route) {
            case QUORVEL_ROUTE_SENDER: sender.recorded = {{fromRecord(slot.who)}, How::sender}; break;
            case QUORVEL_ROUTE_CREATOR: sender.recorded = {{fromRecord(slot.who)}, How::creator}; break;
            case QUORVEL_ROUTE_ACCEPTED:
                sender.recorded = {{fromRecord(slot.who)}, How::accepted};
                sender.listener = slot.listener;
                break;
            default: {
                // Filed while the sender was being written, or before the record: what it is now.
                quorvel_socket record{};
                // A socket whose record is gone leaves sender.recorded empty.
                if (bpf_map_lookup_elem(maps_->fds[kSockets], &slot.cookie, &record) == 0) {
                    sender.recorded = namedBy(record, sender.listener);
                }
                break;
            }
        }
        pending.senders.push_back(sender);
    }
    return pending;
}

// Compares two running counters: queued 7 and released 5 mean packets still wait, 7 and 7 mean
// none do. Testing for inequality, not order, also holds when a counter wraps.
std::optional<bool> SocketAttribution::waitingInQueue(std::uint64_t cookie) const {
    quorvel_socket record{};
    if (bpf_map_lookup_elem(maps_->fds[kSockets], &cookie, &record) != 0) return std::nullopt;
    return record.queued != record.released;
}

// Uses namedBy, as takePending does for slots without a route, so both name a socket by the same
// rules. No packets are involved here, so the count is 0 and the socket's uid is left empty.
std::optional<PendingSender> SocketAttribution::recordedSender(std::uint64_t cookie) const {
    quorvel_socket record{};
    if (bpf_map_lookup_elem(maps_->fds[kSockets], &cookie, &record) != 0) return std::nullopt;
    PendingSender sender{cookie, 0, std::nullopt, 0, std::nullopt};
    sender.recorded = namedBy(record, sender.listener);
    if (!sender.recorded) return std::nullopt;
    return sender;
}

bool SocketAttribution::recorded(std::uint64_t cookie) const {
    quorvel_socket record{};
    return bpf_map_lookup_elem(maps_->fds[kSockets], &cookie, &record) == 0;
}

// Writes the whole verdict in one update, replacing any earlier one for the cookie, whatever its
// generation.
void SocketAttribution::setVerdict(std::uint64_t cookie, std::uint32_t generation, const SocketVerdict& verdict) {
    quorvel_verdict value{};
    value.given_ns = monotonicNs();
    value.generation = generation;
    value.verdict[QUORVEL_CLASS_LOOPBACK] = encode(verdict.loopback, verdict.loopbackQuota);
    value.verdict[QUORVEL_CLASS_OTHER] = encode(verdict.other, verdict.otherQuota);
    value.tracked = verdict.tracked ? 1 : 0;
    bpf_map_update_elem(maps_->fds[kVerdicts], &cookie, &value, BPF_ANY);
}

// Looks among the live verdicts first and among those of closed sockets only if that lookup fails.
// The generation must match exactly: a verdict stored under 7 is none when asked for 8, and a live
// one of another generation does not lead to a look among the closed ones.
std::optional<SocketVerdict> SocketAttribution::verdict(std::uint64_t cookie, std::uint32_t generation) const {
    quorvel_verdict value{};
    if ((bpf_map_lookup_elem(maps_->fds[kVerdicts], &cookie, &value) != 0 &&
         bpf_map_lookup_elem(maps_->fds[kClosedVerdicts], &cookie, &value) != 0) ||
        value.generation != generation) {
        return std::nullopt;
    }
    SocketVerdict verdict;
    verdict.loopback = decode(value.verdict[QUORVEL_CLASS_LOOPBACK]);
    verdict.other = decode(value.verdict[QUORVEL_CLASS_OTHER]);
    verdict.loopbackQuota = (value.verdict[QUORVEL_CLASS_LOOPBACK] & QUORVEL_VERDICT_QUOTA) != 0;
    verdict.otherQuota = (value.verdict[QUORVEL_CLASS_OTHER] & QUORVEL_VERDICT_QUOTA) != 0;
    verdict.tracked = value.tracked != 0;
    return verdict;
}

// Removes only the live verdict; an entry in closed_verdicts stays readable through verdict.
void SocketAttribution::forgetVerdict(std::uint64_t cookie) { bpf_map_delete_elem(maps_->fds[kVerdicts], &cookie); }

// Publishes the policy settings while keeping the limits from setLimits. A restart of the quota
// takes several map writes, so their order matters; without one, a single write is enough.
void SocketAttribution::configure(bool filtering, std::uint32_t generation, bool localAsLoopback,
                                  std::int64_t quotaBytes, bool restartQuota) {
    const std::uint32_t zero = 0;
    std::lock_guard lock(maps_->configLock);
    if (restartQuota) {
        // The count restarts before the new limit applies, so the old count never meets it.
        const std::uint64_t none = 0;
        // A copy, so the interim settings reach the programs but not maps_->config. The limit of
        // -1 switches the quota off while the two counters are cleared.
        quorvel_config closed = maps_->config;
        closed.generation = generation;
        closed.flags = filtering ? QUORVEL_CONFIG_FILTERING : 0u;
        closed.quota_limit = -1;
        bpf_map_update_elem(maps_->fds[kConfig], &zero, &closed, BPF_ANY);
        bpf_map_update_elem(maps_->fds[kQuotaUsed], &zero, &none, BPF_ANY);
        // A per-CPU map takes one value for every possible CPU in a single update, so the buffer
        // must hold them all. The max keeps a negative error code from becoming an enormous size
        // in the cast.
        const std::vector<std::uint64_t> nothing(static_cast<std::size_t>(std::max(libbpf_num_possible_cpus(), 1)), 0);
        bpf_map_update_elem(maps_->fds[kQuotaUnsent], &zero, nothing.data(), BPF_ANY);
    }
    quorvel_config& settings = maps_->config;
    settings.generation = generation;
    settings.flags = (filtering ? QUORVEL_CONFIG_FILTERING : 0u) | (localAsLoopback ? QUORVEL_CONFIG_LOCAL_AS_LOOPBACK : 0u);
    // Any negative amount is stored as -1, the one value for no limit; 0 stays 0 and means nothing
    // is left.
    settings.quota_limit = quotaBytes < 0 ? -1 : quotaBytes;
    bpf_map_update_elem(maps_->fds[kConfig], &zero, &settings, BPF_ANY);
}

// Adds the shared total and what each CPU has counted but not yet passed on: 1000 with 24, 0 and
// 76 unsent gives 1100. The two maps are read one after the other, so under traffic the sum is not
// an exact snapshot.
std::uint64_t SocketAttribution::quotaUsed() const {
    const std::uint32_t zero = 0;
    std::uint64_t used = 0;
    bpf_map_lookup_elem(maps_->fds[kQuotaUsed], &zero, &used);
    std::vector<std::uint64_t> unsent(static_cast<std::size_t>(std::max(libbpf_num_possible_cpus(), 1)), 0);
    if (bpf_map_lookup_elem(maps_->fds[kQuotaUnsent], &zero, unsent.data()) == 0) {
        for (const std::uint64_t bytes : unsent) used += bytes;
    }
    return used;
}

int SocketAttribution::eventsFd() const { return ring_buffer__epoll_fd(maps_->events); }

// Hands over the events already waiting, without blocking. The handler runs inside this call and
// is cleared afterwards, so nothing the caller captured is kept.
void SocketAttribution::takeEvents(const std::function<void(const Event&)>& handle) {
    maps_->handler = handle;
    ring_buffer__consume(maps_->events);
    maps_->handler = nullptr;
}

#else

// Always fails in a build without the BPF object, so callers need to handle null just as they do
// when the kernel refuses the programs.
std::unique_ptr<SocketAttribution> SocketAttribution::attach(const std::string&, std::string* error) {
    if (error) *error = "built without BPF support";
    return nullptr;
}

// These bodies complete the class for such a build: each answers as if nothing were recorded,
// counted or waiting, and the setters do nothing.
std::optional<AttributedProcess> SocketAttribution::lookup(bool, std::uint64_t) const { return std::nullopt; }
bool SocketAttribution::shareExhausted(std::uint32_t) const { return false; }
void SocketAttribution::setLimits(const Limits&) {}
void SocketAttribution::setUidOwners(const users::UidOwners&) {}
std::size_t SocketAttribution::settleQueue(dispatch::Seconds, bool*) { return 0; }
std::size_t SocketAttribution::pendingCount() const { return 0; }
std::uint64_t SocketAttribution::queuePlaces(std::uint32_t) const { return 0; }
std::size_t SocketAttribution::verdictCount() const { return 0; }
std::uint64_t SocketAttribution::queuePlaces() const { return 0; }
std::optional<PendingSender> SocketAttribution::recordedSender(std::uint64_t) const { return std::nullopt; }
bool SocketAttribution::recorded(std::uint64_t) const { return false; }
std::optional<std::string> SocketAttribution::recordedPath(const AttributedProcess&) const { return std::nullopt; }
std::optional<Pending> SocketAttribution::takePending(const PendingKey&) { return std::nullopt; }
std::optional<bool> SocketAttribution::waitingInQueue(std::uint64_t) const { return std::nullopt; }
void SocketAttribution::setVerdict(std::uint64_t, std::uint32_t, const SocketVerdict&) {}
std::optional<SocketVerdict> SocketAttribution::verdict(std::uint64_t, std::uint32_t) const { return std::nullopt; }
void SocketAttribution::forgetVerdict(std::uint64_t) {}
void SocketAttribution::configure(bool, std::uint32_t, bool, std::int64_t, bool) {}
std::uint64_t SocketAttribution::quotaUsed() const { return 0; }
int SocketAttribution::eventsFd() const { return -1; }
void SocketAttribution::takeEvents(const std::function<void(const Event&)>&) {}

#endif

std::optional<AttributedProcess> SocketAttribution::sender(std::uint64_t cookie) const { return lookup(true, cookie); }

std::optional<AttributedProcess> SocketAttribution::creator(std::uint64_t cookie) const { return lookup(false, cookie); }

// Returns the mount point of the first cgroup2 mount that shows the hierarchy's root. For "30 24
// 0:26 / /sys/fs/cgroup rw shared:4 - cgroup2 cgroup2 rw" the five leading fields are read, "rw"
// and "shared:4" are skipped, and /sys/fs/cgroup is returned. A file that cannot be opened yields
// no lines and so none.
std::optional<std::string> SocketAttribution::cgroupRoot(const std::string& mountInfo) {
    // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - FSTYPE SOURCE SUPER"
    std::ifstream lines(mountInfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, field;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        // The number of optional fields varies and may be zero, so the type is found by looking
        // for the lone "-", not by position.
        while (fields >> field && field != "-") {
        }
        std::string type;
        // A root other than "/" means only a subfolder of the hierarchy is mounted there, so
        // programs attached to it would miss the processes outside.
        if (fields >> type && type == "cgroup2" && root == "/") return mountPoint;
    }
    return std::nullopt;
}

}  // namespace quorvel::nfqueue
