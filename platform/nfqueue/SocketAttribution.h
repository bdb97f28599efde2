#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/flowfilter/FlowFilter.h"
#include "platform/nfqueue/NetfilterRules.h"
#include "platform/nfqueue/PacketHeaders.h"
#include "platform/users/UidOwners.h"

namespace quorvel::nfqueue {

using AttributedProcess = flowfilter::RecordedProcess;

/// The addresses a packet that went to the queue is filed under until the driver takes it: the
/// protocol, the local and remote addresses, and the ports (an ICMP echo request's identifier as
/// its local port).
struct PendingKey {
    int protocol = 0;
    Endpoint local;
    Endpoint remote;
    bool operator==(const PendingKey&) const = default;
};

/// One socket that sent packets filed under a `PendingKey`, as the kernel named it.
struct PendingSender {
    std::uint64_t cookie = 0;
    /// Its packets filed since the driver last took the key.
    std::uint32_t packets = 0;
    /// The process it is judged by; none when nothing was recorded for the socket (older than the
    /// programs, beyond its user's share, made by the kernel).
    std::optional<flowfilter::RecordedSender> recorded;
    /// For a socket accepted for a listener: the listener's cookie, whose verdict the sockets
    /// accepted for it later take.
    std::uint64_t listener = 0;
    /// The socket's owner, as the queue names it with each packet of it; none when not known.
    std::optional<std::uint32_t> socketUid;
};

struct Pending {
    std::vector<PendingSender> senders;
    /// More sockets sent on these addresses than the kernel could name.
    bool overflow = false;
};

/// A socket's verdict per kind of peer, as the kernel applies it.
struct SocketVerdict {
    enum class Kind : std::uint8_t { unknown = 0, allow = 1, block = 2 };
    Kind loopback = Kind::unknown;
    Kind other = Kind::unknown;
    /// Its traffic with loopback peers, or with others, counts against the data limit.
    bool loopbackQuota = false;
    bool otherQuota = false;
    /// Tell the driver when the socket goes (`Event::released`).
    bool tracked = false;
};

/// The kernel's side of judging leaving packets by their socket, as `SocketJudge` uses it; tests give
/// a fake.
class SocketKernel {
public:
    virtual ~SocketKernel() = default;
    virtual std::optional<Pending> takePending(const PendingKey& key) = 0;
    /// Whether packets of the live socket wait in the queue; none when the socket is not recorded.
    virtual std::optional<bool> waitingInQueue(std::uint64_t cookie) const = 0;
    /// What is recorded of the live socket, as a packet of it filed now would name it; none when
    /// nothing is (no record, or its sender half written).
    virtual std::optional<PendingSender> recordedSender(std::uint64_t cookie) const = 0;
    /// Whether the socket has a record: made while the programs ran, and its file not yet released.
    virtual bool recorded(std::uint64_t cookie) const = 0;
    virtual void setVerdict(std::uint64_t cookie, std::uint32_t generation, const SocketVerdict& verdict) = 0;
    virtual std::optional<SocketVerdict> verdict(std::uint64_t cookie, std::uint32_t generation) const = 0;
    /// Removes the verdict of a socket that went before it was set.
    virtual void forgetVerdict(std::uint64_t cookie) = 0;
    virtual void configure(bool filtering, std::uint32_t generation, bool localAsLoopback, std::int64_t quotaBytes,
                           bool restartQuota) = 0;
};

/// Who sent every packet of the machine's sockets, known exactly: BPF programs on the cgroup socket
/// hooks record, per socket, the process that created it and the one that first connected or sent
/// on it, for as long as the socket lives; socket filter programs in the driver's rules judge each
/// leaving packet by its own socket's verdict, name the socket of every packet they send to the
/// queue, and keep a socket's later packets behind those still in the queue; cgroup packet programs
/// count the traffic against the data limit. The programs cover the processes in the given cgroup
/// v2 folder and below; the socket hooks never refuse an operation. Detached when the object goes
/// (also when the process dies). Thread-safe.
class SocketAttribution final : public SocketKernel {
public:
    /// Loads the programs and attaches them to `cgroup`, a cgroup v2 folder. None when the build or
    /// the kernel cannot, with the reason in `error`.
    static std::unique_ptr<SocketAttribution> attach(const std::string& cgroup, std::string* error);
    /// Where this process sees the root of the cgroup v2 hierarchy (also on systems that mount it
    /// beside the v1 hierarchies); none when it is not mounted.
    static std::optional<std::string> cgroupRoot(const std::string& mountInfo = "/proc/self/mountinfo");
    ~SocketAttribution() override;
    SocketAttribution(const SocketAttribution&) = delete;
    SocketAttribution& operator=(const SocketAttribution&) = delete;

    /// The first process that connected or sent on the live socket.
    std::optional<AttributedProcess> sender(std::uint64_t cookie) const;
    /// The process that created the live socket (for an accepted one, the listener's creator).
    std::optional<AttributedProcess> creator(std::uint64_t cookie) const;
    /// Whether the share of records of the uid's user is used up: they make no new sockets (root's
    /// go unrecorded).
    bool shareExhausted(std::uint32_t uid) const;

    /// Bounds the programs hold each user (every uid they control) to; zero for the programs' own.
    struct Limits {
        /// While the queue is contended, packets of one user (root excepted) in it at once (512);
        /// beyond, the user's packets are dropped.
        std::uint32_t queueBudget = 0;
        /// Packets of all users in the queue at once (16,320): keep it below the queue's length.
        std::uint32_t queueCap = 0;
        /// Packets in the queue from which it counts as contended even with one user (4,096).
        std::uint32_t queueContended = 0;
        /// Records of one user (65,536); beyond, the user's new sockets are refused.
        std::uint32_t userShare = 0;
        /// Records each user may make while the users' part of the map has room (4,096).
        std::uint32_t userGuarantee = 0;
        /// Records of all users together beyond which only users under their guarantee get more
        /// (720,896).
        std::uint32_t usersPool = 0;
        /// Records of all users together; the rest of the map is root's (983,040).
        std::uint32_t usersCap = 0;
    };
    void setLimits(const Limits& limits);
    Limits limits() const;
    /// Who each uid is: a subordinate uid counts as its range's owner.
    void setUidOwners(const users::UidOwners& owners);
    /// The queue is empty, as the driver that took every packet from it and judged them saw it:
    /// what was filed and held for packets the kernel lost on their way into it (more than
    /// `olderThan` ago) goes. Returns how many filed entries went; `youngLeft` tells whether
    /// something younger stayed, for a later look.
    std::size_t settleQueue(dispatch::Seconds olderThan, bool* youngLeft = nullptr);
    /// Entries filed for packets in the queue, lost ones included.
    std::size_t pendingCount() const;
    /// Sockets the kernel holds a verdict for (the closed connections' aside).
    std::size_t verdictCount() const;
    /// Places the user's packets hold in the queue, and those of all users.
    std::uint64_t queuePlaces(std::uint32_t user) const;
    std::uint64_t queuePlaces() const;

    /// The executable's path as the kernel named it, from the process's root, when the file
    /// first ran while attribution was on; none when not recorded (longer than the space for it).
    std::optional<std::string> recordedPath(const AttributedProcess& process) const;

    /// Takes what the programs filed under `key` (none when nothing is filed).
    std::optional<Pending> takePending(const PendingKey& key) override;
    /// Whether packets of the live socket wait in the queue; none when the socket is not recorded.
    std::optional<bool> waitingInQueue(std::uint64_t cookie) const override;
    std::optional<PendingSender> recordedSender(std::uint64_t cookie) const override;
    bool recorded(std::uint64_t cookie) const override;

    /// Sets the socket's verdict for the policy `generation`; a verdict of another generation
    /// counts as none.
    void setVerdict(std::uint64_t cookie, std::uint32_t generation, const SocketVerdict& verdict) override;
    std::optional<SocketVerdict> verdict(std::uint64_t cookie, std::uint32_t generation) const override;
    void forgetVerdict(std::uint64_t cookie) override;
    /// What the programs act on: whether to judge at all, the policy generation, whether private
    /// peers count as loopback, and the bytes the data limit leaves (negative for none), whose
    /// count starts again from zero when `restartQuota` is set.
    void configure(bool filtering, std::uint32_t generation, bool localAsLoopback, std::int64_t quotaBytes,
                   bool restartQuota) override;
    /// Bytes counted against the data limit since it was last set.
    std::uint64_t quotaUsed() const;

    struct Event {
        enum class Kind { released, quotaUsed };
        Kind kind = Kind::released;
        std::uint64_t cookie = 0;
        /// quotaUsed: the policy generation whose limit was reached.
        std::uint32_t generation = 0;
    };
    /// Readable when events wait; `takeEvents` hands them over.
    int eventsFd() const;
    void takeEvents(const std::function<void(const Event&)>& handle);

    /// The programs for the driver's rules, owned by this object.
    const SocketPrograms& programs() const;

private:
    struct Maps;
    explicit SocketAttribution(std::unique_ptr<Maps> maps);
    std::optional<AttributedProcess> lookup(bool sender, std::uint64_t cookie) const;

    std::unique_ptr<Maps> maps_;
};

}  // namespace quorvel::nfqueue
