/*
 * Replaces the two sources TrafficTotals reads, the socket counters and the running processes,
 * with maps a test fills by hand. A test sets records through `socket` or directly in `map` and
 * then collects; what TrafficTotals deletes comes back through `forget`, which erases the record
 * and logs its cookie. The read counters let tests check how often each source is consulted.
 */
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "extension/TrafficTotals.h"

namespace quorvel::extension::test {

/// The kernel programs' map: the test sets each socket's counters; `forget` removes them.
struct FakeSockets : nfqueue::SocketTrafficReader {
    std::map<std::uint64_t, nfqueue::SocketTrafficRecord> map;
    std::vector<std::uint64_t> forgotten;
    // Not derived from the records: a test that marks a record closed must raise this as well if
    // it relies on closedSoFar.
    std::uint64_t closed = 0;
    int reads = 0;
    void readEach(const std::function<void(const nfqueue::SocketTrafficRecord&)>& each) override {
        ++reads;
        // `each` must not call `forget`, as erasing the visited record would break this loop.
        for (const auto& [cookie, record] : map) each(record);
    }
    void forget(const std::vector<nfqueue::CountedSocket>& sockets) override {
        for (const auto& socket : sockets) {
            map.erase(socket.cookie);
            forgotten.push_back(socket.cookie);
        }
    }
    std::uint64_t closedSoFar() override { return closed; }
    // Called again for a known cookie, it resets the identity but keeps the byte counts. The
    // reference is valid until the record is erased.
    nfqueue::SocketTrafficRecord& socket(std::uint64_t cookie, std::uint32_t pid, std::uint64_t start, std::uint32_t uid = 1000) {
        auto& r = map[cookie];
        r.cookie = cookie;
        r.tgid = pid;
        r.startTime = start;
        r.uid = uid;
        r.shareUid = uid;
        r.comm = "comm" + std::to_string(pid);
        // Lets a test give pid 10 a recorded path by setting `recorded[10]`.
        r.exeInode = pid;
        return r;
    }
};

/// Running processes by pid: start time, name and path.
struct FakeProcesses : TrafficProcesses {
    struct Running {
        std::uint64_t start;
        std::string name, path;
    };
    std::map<std::int32_t, Running> running;
    std::map<std::uint64_t, std::string> recorded;  // by inode
    int statReads = 0;
    std::optional<std::uint64_t> startTime(std::int32_t pid) override {
        ++statReads;
        auto it = running.find(pid);
        return it == running.end() ? std::nullopt : std::optional(it->second.start);
    }
    std::optional<std::string> executablePath(std::int32_t pid) override {
        auto it = running.find(pid);
        return it == running.end() ? std::nullopt : std::optional(it->second.path);
    }
    std::optional<std::string> processName(std::int32_t pid) override {
        auto it = running.find(pid);
        return it == running.end() ? std::nullopt : std::optional(it->second.name);
    }
    std::optional<std::string> recordedPath(std::uint64_t, std::uint64_t inode) override {
        auto it = recorded.find(inode);
        return it == recorded.end() ? std::nullopt : std::optional(it->second);
    }
};

}  // namespace quorvel::extension::test
