#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::nfqueue {

/// Where the driver's rules live and what they use.
struct RuleConfig {
    std::string chain = "QUORVEL";
    std::uint16_t queueNumber = 7411;
    /// The packet and connection mark of an allowed flow, inside `markMask`; other mark bits
    /// belong to others and are left alone.
    std::uint32_t allowMark = 0x00100000;
    std::uint32_t markMask = 0x00f00000;
    /// Also judge flows that come in from other hosts (loopback is seen on the way out).
    bool inbound = true;
    /// Drop what is neither TCP nor UDP instead of letting it pass.
    bool dropOtherProtocols = false;
};

/// iptables-restore input (for `--noflush`) that removes what `save` (the output of
/// `iptables-save -t filter`) shows of ours: every jump to the chain, then the chain. Empty when
/// nothing of ours is there.
std::string removalScript(const RuleConfig& config, std::string_view save);

/// iptables-restore input that replaces whatever `save` shows of ours (a crashed run's leftovers
/// included) with a fresh chain and its jumps, in one transaction: allowed connections return at
/// once, a packet marked allowed saves the mark to its connection, TCP and UDP packets of other
/// connections go to the queue, which they bypass while nobody listens.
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
    std::optional<std::string> restore(IptablesBackend backend, const std::string& script) const;
    bool ipv6_;
    std::optional<IptablesBackend> backend_;
    std::string toolFolder_;
};

struct ToolResult {
    int status = -1;  // exit status, or -1 when it could not run or was killed
    std::string output;
    std::string errors;
};

/// Runs `argv` (an absolute path first, no shell) with `input` on its standard input.
ToolResult runTool(const std::vector<std::string>& argv, std::string_view input);

}  // namespace quorvel::nfqueue
