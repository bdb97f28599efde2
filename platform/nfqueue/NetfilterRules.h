#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::nfqueue {

/// Socket filter programs for the rules (see `SocketAttribution`): when all four are given, a
/// leaving packet is judged by its own socket's verdict in the kernel, and only the packets of sockets
/// without one go to the queue.
struct SocketPrograms {
    /// Matches a packet that may leave now.
    int pass = -1;
    /// Matches a packet whose socket is blocked from reaching its peer.
    int block = -1;
    /// Names the packet's socket for the queue; never matches.
    int record = -1;
    /// Matches a packet back from the queue, counting it for its socket.
    int release = -1;
    bool valid() const { return pass >= 0 && block >= 0 && record >= 0 && release >= 0; }
};

/// Where the driver's rules live and what they use.
struct RuleConfig {
    /// What leaves (OUTPUT), and what comes in from other hosts (INPUT; loopback is seen leaving).
    std::string chain = "QUORVEL";
    std::string inboundChain = "QUORVEL_IN";
    std::uint16_t queueNumber = 7411;
    /// The packet and connection marks the driver sets, inside `markMask`; other mark bits belong to
    /// others and are left alone. `allowMark` lets a packet back from the queue pass (and, without
    /// socket programs, marks its connection allowed); `dropMark` has it dropped.
    std::uint32_t allowMark = 0x00100000;
    std::uint32_t dropMark = 0x00200000;
    std::uint32_t markMask = 0x00f00000;
    /// Also judge flows that come in from other hosts.
    bool inbound = true;
    /// Drop what leaves unjudged instead of letting it pass (without socket programs, what is not
    /// TCP, UDP or UDP-Lite).
    bool dropOtherProtocols = false;
    SocketPrograms programs;
};

/// Where the installing tool finds each of `programs`: pinned in a BPF file system of the tool's
/// own, which goes with the tool; the rules keep the programs.
inline constexpr const char* kPassPin = "/sys/fs/bpf/quorvel-pass";
inline constexpr const char* kBlockPin = "/sys/fs/bpf/quorvel-block";
inline constexpr const char* kRecordPin = "/sys/fs/bpf/quorvel-record";
inline constexpr const char* kReleasePin = "/sys/fs/bpf/quorvel-release";

/// A program to pin for a tool, and where.
struct Pin {
    const char* path;
    int program;
};

/// iptables-restore input (for `--noflush`) that removes what `save` (the output of
/// `iptables-save -t filter`) shows of ours: every jump to our chains, then the chains. Empty when
/// nothing of ours is there.
std::string removalScript(const RuleConfig& config, std::string_view save);

/// iptables-restore input that replaces whatever `save` shows of ours (a crashed run's leftovers
/// included) with fresh chains and their jumps, in one transaction. With socket programs, every
/// packet that leaves passes or is dropped by its socket's verdict, and the packets of sockets without
/// one go to the queue; new flows from other hosts go to the queue too. Without them, allowed
/// connections pass on their connection's mark and TCP, UDP and UDP-Lite packets of other
/// connections go to the queue. The queue is bypassed while nobody listens.
std::string installScript(const RuleConfig& config, std::string_view save);

/// The two kinds of iptables tools Debian's iptables package ships. Rules made by either hook the
/// same netfilter points, so either judges all of the host's traffic, whichever kind the host's own
/// tools use.
enum class IptablesBackend { nft, legacy };

/// Runs the iptables tools of one family in the caller's network namespace.
class NetfilterTables {
public:
    /// With no backend given, each call uses the host's: nf_tables wherever the kernel has it (its
    /// tools need CAP_NET_ADMIN only and take no global lock), else the legacy tables (which need
    /// CAP_NET_RAW too and the lock file /run/xtables.lock). `toolFolder` holds the tools.
    explicit NetfilterTables(bool ipv6, std::optional<IptablesBackend> backend = std::nullopt,
                             std::string toolFolder = "/usr/sbin")
        : ipv6_(ipv6), backend_(backend), toolFolder_(std::move(toolFolder)) {}
    /// None on success, else what went wrong.
    std::optional<std::string> install(const RuleConfig& config) const;
    std::optional<std::string> remove(const RuleConfig& config) const;
    /// The current filter table as iptables-save prints it, or none when it cannot be read.
    std::optional<std::string> save() const;

    /// The filter table and the backend that read it, or why no backend could, naming what to
    /// install when the tools are missing.
    struct Table {
        IptablesBackend backend;
        std::string text;
    };
    std::variant<Table, std::string> read() const;

private:
    std::string tool(IptablesBackend backend, const char* verb) const;
    std::optional<std::string> restore(IptablesBackend backend, const std::string& script,
                                       const std::vector<Pin>& pins = {}) const;
    bool ipv6_;
    std::optional<IptablesBackend> backend_;
    std::string toolFolder_;
};

struct ToolResult {
    int status = -1;  // exit status, or -1 when it could not run or was killed
    std::string output;
    std::string errors;
};

/// Runs `argv` (an absolute path first, no shell) with `input` on its standard input, with `pins`
/// pinned for the tool alone.
ToolResult runTool(const std::vector<std::string>& argv, std::string_view input, const std::vector<Pin>& pins = {});

/// The programs of `config` with the paths the rules name them by; empty without programs.
std::vector<Pin> pinsOf(const RuleConfig& config);

}  // namespace quorvel::nfqueue
