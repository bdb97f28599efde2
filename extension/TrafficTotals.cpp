/*
 * Turns growing per-socket counters into per-process byte totals. collect() clears the figures
 * that hold for one reading only, passes each usable record to take(), which adds the growth since
 * the last reading to the process found by owner(), then has finished counters deleted and lets
 * endProcesses() mark and drop ended processes. processes() and reply() show what the last
 * collection left and read no counters. The private methods expect lock_ to be held.
 */
#include "extension/TrafficTotals.h"

#include <netinet/in.h>

#include <limits>
#include <random>

#include "shared/ExecutableIdentity.h"

namespace quorvel::extension {

namespace {

// Stops at the largest signed value instead of wrapping. `total` must not be negative, which holds
// as totals start at 0 and only grow.
std::int64_t plus(std::int64_t total, std::uint64_t delta) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (delta >= kMax - static_cast<std::uint64_t>(total)) return std::numeric_limits<std::int64_t>::max();
    return total + static_cast<std::int64_t>(delta);
}

// A counter that reads lower than before adds nothing: after 800, a reading of 500 gives 0, and as
// take() remembers the 800, a later 900 adds 100.
std::uint64_t growth(std::uint64_t now, std::uint64_t before) { return now > before ? now - before : 0; }

// A caller that held a table of an earlier daemon must not take this one's numbers for its own.
std::uint64_t randomTableId() {
    std::random_device random;
    const std::uint64_t id = (std::uint64_t{random()} << 32 | random()) & (std::numeric_limits<std::int64_t>::max() >> 1);
    return id == 0 ? 1 : id;
}

}  // namespace

TrafficTotals::TrafficTotals(nfqueue::SocketTrafficReader& sockets, TrafficProcesses& processes,
                             const dispatch::Clock& clock)
    : sockets_(sockets), processes_(processes), clock_(clock), nextTableId_(randomTableId()) {}

std::optional<std::uint64_t> ProcTrafficProcesses::startTime(std::int32_t pid) {
    const auto stat = info_.stat(pid);
    return stat ? std::optional(stat->startTime) : std::nullopt;
}

TrafficTotals::Process& TrafficTotals::owner(const nfqueue::SocketTrafficRecord& record) {
    const Key key{static_cast<std::int32_t>(record.tgid), record.startTime};
    const auto found = totals_.find(key);
    if (found != totals_.end()) return found->second;
    // User, name and path are settled at the process's first record and not looked up again, so
    // they outlast it in /proc.
    Process& process = totals_[key];
    process.uid = record.uid;
    // Named through /proc while it runs, and only when /proc still shows the same process; one
    // that already ended keeps the command name and the path recorded when it made the socket.
    if (processes_.startTime(key.pid) == key.startTime) {
        process.name = processes_.processName(key.pid).value_or("");
        process.executablePath = processes_.executablePath(key.pid).value_or("");
    }
    if (process.name.empty()) process.name = identity::processName(record.comm);
    if (process.executablePath.empty()) {
        process.executablePath = processes_.recordedPath(record.exeDevice, record.exeInode).value_or("");
    }
    return process;
}

bool TrafficTotals::take(const nfqueue::SocketTrafficRecord& record, dispatch::Seconds now) {
    Process& process = owner(record);
    // A socket met for the first time starts from 0 bytes, so readings of 1,000 and then 1,500 add
    // 1,000 and then 500.
    auto [it, added] = known_.try_emplace(record.cookie);
    Socket& socket = it->second;
    if (added) socket.owner = {static_cast<std::int32_t>(record.tgid), record.startTime};
    socket.seenIn = collections_;
    const std::uint64_t in = growth(record.bytesIn, socket.bytesIn);
    const std::uint64_t out = growth(record.bytesOut, socket.bytesOut);
    process.bytesIn = plus(process.bytesIn, in);
    process.bytesOut = plus(process.bytesOut, out);
    socket.bytesIn = std::max(socket.bytesIn, record.bytesIn);
    socket.bytesOut = std::max(socket.bytesOut, record.bytesOut);
    ++process.sockets;
    if (!record.closed) {
        if (record.peer.family != 0 && !record.peer.isUnspecified()) process.peers.insert(record.peer);
        ++process.openSockets;
        return false;
    }
    const bool changed = added || in != 0 || out != 0;
    // Growth after the close restarts the wait. Last changed at 10.0 and still the same at 15.0,
    // the socket is done, as 5.0 reaches kClosedSettle.
    if (changed || !socket.settledSince) socket.settledSince = now;
    bool done = now - *socket.settledSince >= kClosedSettle;
    if (record.final) {
        // A datagram sent just before the close may still wait for its verdict, and is counted
        // when it leaves: one collection's grace for it.
        done = done || record.protocol == IPPROTO_TCP || (socket.final && !changed);
        // Set after the test above, so a final socket other than TCP needs a second collection
        // that finds it final and unchanged, unless the settling time has passed.
        socket.final = true;
    }
    if (done) --process.sockets;
    return done;
}

bool TrafficTotals::collectWhenClosed() {
    const std::uint64_t closed = sockets_.closedSoFar();
    {
        std::lock_guard guard(lock_);
        // Kept counters call for another reading even when no socket closed since, or those
        // waiting to settle would stay in the kernel.
        if (closed == closedSeen_ && keptClosed_ == 0) return false;
    }
    // Called with the lock released, since collect() takes the same non-recursive mutex.
    collect();
    return true;
}

void TrafficTotals::collect() {
    std::lock_guard guard(lock_);
    const dispatch::Seconds now = clock_.monotonicNow();
    ++collections_;
    // Read first: a socket closed while the counters are read is seen by the next collection.
    closedSeen_ = sockets_.closedSoFar();
    keptClosed_ = 0;
    for (auto& [key, process] : totals_) {
        process.openSockets = process.sockets = 0;
        process.peers.clear();
    }
    std::vector<nfqueue::CountedSocket> finished;
    sockets_.readEach([&](const nfqueue::SocketTrafficRecord& record) {
        // Key holds the pid as a signed 32-bit number; an id that does not fit, or 0, is left out
        // before it can touch a total.
        if (record.tgid == 0 || record.tgid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
            return;
        }
        if (take(record, now)) {
            finished.push_back({record.cookie, record.shareUid});
        } else if (record.closed) {
            ++keptClosed_;
        }
    });
    sockets_.forget(finished);
    // The entry goes only after the counters were handed over for deletion: a record read again
    // without one would count from 0 and add its bytes twice.
    for (const auto& socket : finished) known_.erase(socket.cookie);
    std::erase_if(known_, [&](const auto& entry) { return entry.second.seenIn != collections_; });
    // After a burst of sockets the table would keep its buckets for them.
    if (known_.bucket_count() > 1024 && known_.size() < known_.bucket_count() / 8) known_.rehash(0);
    endProcesses(now);
}

void TrafficTotals::endProcesses(dispatch::Seconds now) {
    for (auto it = totals_.begin(); it != totals_.end();) {
        auto& [key, process] = *it;
        // A process holding a socket it made runs; one without is looked up.
        if (!process.endedAt && process.openSockets == 0 && processes_.startTime(key.pid) != key.startTime) {
            // Reached when the pid is gone and also when a new process has it, as the start times
            // then differ. The time is that of the collection that noticed.
            process.endedAt = now;
        }
        // While counters are held the entry stays, or the next record would open a new one with
        // totals from 0.
        const bool forgotten = process.endedAt && process.sockets == 0 && now - *process.endedAt >= kEndedProcessMemory;
        it = forgotten ? totals_.erase(it) : std::next(it);
    }
}

std::vector<CountedProcess> TrafficTotals::processes(std::optional<std::uint32_t> visibleTo) const {
    std::lock_guard guard(lock_);
    std::vector<CountedProcess> out;
    out.reserve(totals_.size());
    for (const auto& [key, process] : totals_) {
        if (visibleTo && process.uid != *visibleTo) continue;
        out.push_back(CountedProcess{
            .pid = key.pid,
            .startTime = key.startTime,
            .name = process.name,
            .executablePath = process.executablePath,
            .bytesIn = process.bytesIn,
            .bytesOut = process.bytesOut,
            .exited = process.endedAt.has_value(),
            .peers = {},
        });
        for (const auto& peer : process.peers) out.back().peers.push_back(peer.text());
    }
    return out;
}

TrafficCountersReply TrafficTotals::reply(std::optional<std::uint32_t> visibleTo, const TrafficCountersRequest& request) {
    std::lock_guard guard(lock_);
    auto [entry, added] = tables_.try_emplace(visibleTo);
    TrafficStringTable& table = entry->second;
    // Done before any string is numbered for this answer, so one answer never mixes two
    // numberings; the new id makes holders of the old table get the whole new one.
    if (added || table.size() > TrafficStringTable::kMaxEntries) table.restart(nextTableId_++);
    // Whoever holds this table holds its entries as numbered: only the later ones are sent. Any
    // other caller gets the whole table.
    const std::uint64_t first = request.table == table.id() && request.known <= table.size() ? request.known : 0;
    TrafficCountersReply answer{.available = true, .table = table.id(), .first = first, .strings = {}, .processes = {}};
    answer.processes.reserve(totals_.size());
    for (const auto& [key, process] : totals_) {
        if (visibleTo && process.uid != *visibleTo) continue;
        answer.processes.push_back(ProcessTrafficCounters{
            .pid = key.pid,
            .startTime = key.startTime,
            .name = table.intern(process.name),
            .executablePath = table.intern(process.executablePath),
            .bytesIn = process.bytesIn,
            .bytesOut = process.bytesOut,
            .exited = process.endedAt.has_value(),
            .peers = {},
        });
        for (const auto& peer : process.peers) answer.processes.back().peers.push_back(table.intern(peer.text()));
    }
    // Taken after the loop, which may have added strings: a caller that knows 40 entries of a
    // table now at 45 gets the last five.
    answer.strings = table.since(first);
    return answer;
}

}  // namespace quorvel::extension
