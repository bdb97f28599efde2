/*
 * Turns a rule configuration and the host's saved filter table into iptables-restore scripts, and
 * runs the iptables tools that apply them. Installing and removing both begin by reading the
 * table, which also settles the backend; the saved text is searched for this driver's chains and
 * jumps, and the script built from that goes to the same backend's restore tool on standard input.
 * The script builders only work on text, so they start no process. When socket programs are
 * configured, the tool runner pins them at the paths the rules name before the tool executes.
 * Failures come back as text, and an empty optional means success.
 */
#include "platform/nfqueue/NetfilterRules.h"

#include <fcntl.h>
#include <linux/bpf.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <tuple>

extern char** environ;

namespace quorvel::nfqueue {

namespace {

std::string hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08x", value);
    return buffer;
}

// The driver's traces in a saved table. Entries keep the order of the save, and a jump that
// appears twice is listed twice, so each copy gets its own deletion.
struct Existing {
    std::vector<std::string> chains;  // of ours, declared
    std::vector<std::string> jumps;   // rule specs after "-A ", to delete
};

// What a failed tool said, without its trailing newline.
std::string complaint(const ToolResult& r) {
    std::string text = r.errors.empty() ? r.output : r.errors;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Both the search for leftovers and the creation of chains go through this list, so what is
// installed is also what is later found.
std::vector<std::string> chainsOf(const RuleConfig& config) { return {config.chain, config.inboundChain}; }

Existing existing(const RuleConfig& config, std::string_view save) {
    Existing out;
    bool inFilter = false;
    std::istringstream lines{std::string(save)};
    std::string line;
    const std::vector<std::string> ours = chainsOf(config);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("*", 0) == 0) {
            // The whole line must match, so a header such as "*nat" switches matching off until
            // the next table header.
            inFilter = line == "*filter";
            continue;
        }
        if (!inFilter) continue;
        for (const std::string& chain : ours) {
            // The trailing space matters: with the default names, ":QUORVEL_IN - [0:0]" must not
            // count as a declaration of QUORVEL.
            if (line.rfind(":" + chain + " ", 0) == 0) out.chains.push_back(chain);
        }
        if (line.rfind("-A ", 0) != 0) continue;
        bool inOurChain = false, jumpsToUs = false;
        for (const std::string& chain : ours) {
            inOurChain = inOurChain || line.rfind("-A " + chain + " ", 0) == 0;
            // The name must end the line or be followed by a space. In "-A INPUT ! -i lo -j
            // QUORVEL_IN", the search for QUORVEL stops at '_' and is refused, while QUORVEL_IN
            // reaches the end of the line and counts.
            const std::string jump = " -j " + chain;
            const std::size_t at = line.find(jump);
            jumpsToUs = jumpsToUs || (at != std::string::npos &&
                                      (at + jump.size() == line.size() || line[at + jump.size()] == ' '));
        }
        // Rules inside our own chains are skipped because flushing the chain removes them. Cutting
        // "-A " turns "-A OUTPUT -j QUORVEL" into "OUTPUT -j QUORVEL", ready to follow "-D ".
        if (jumpsToUs && !inOurChain) out.jumps.push_back(line.substr(3));
    }
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::string removalScript(const RuleConfig& config, std::string_view save) {
    const Existing found = existing(config, save);
    if (found.chains.empty() && found.jumps.empty()) return {};
    std::string script = "*filter\n";
    // The order is required: iptables refuses to delete a chain that is still jumped to or still
    // holds rules, so jumps go first, then the contents of both chains, then the chains.
    for (const std::string& rule : found.jumps) script += "-D " + rule + "\n";
    for (const std::string& chain : found.chains) script += "-F " + chain + "\n";
    for (const std::string& chain : found.chains) script += "-X " + chain + "\n";
    return script + "COMMIT\n";
}

// All four programs or none. A Pin borrows the descriptor from the configuration, which must stay
// open until the tool has run.
std::vector<Pin> pinsOf(const RuleConfig& config) {
    const SocketPrograms& p = config.programs;
    if (!p.valid()) return {};
    return {{kPassPin, p.pass}, {kBlockPin, p.block}, {kRecordPin, p.record}, {kReleasePin, p.release}};
}

std::string installScript(const RuleConfig& config, std::string_view save) {
    const Existing found = existing(config, save);
    const std::string& c = config.chain;
    const std::string& in = config.inboundChain;
    // With the default marks this gives "0x00100000/0x00f00000" for allowed packets, so bits
    // outside the mask don't affect the comparison.
    const std::string mask = std::string("/").append(hex(config.markMask));
    const std::string allowed = hex(config.allowMark) + mask;
    const std::string dropped = hex(config.dropMark) + mask;
    const std::string queue = " -j NFQUEUE --queue-num " + std::to_string(config.queueNumber) + " --queue-bypass\n";
    const bool bySocket = config.programs.valid();
    std::string s = "*filter\n";
    // Old jumps are deleted before new ones are inserted, so repeated installs don't pile up
    // jumps.
    for (const std::string& rule : found.jumps) s += "-D " + rule + "\n";
    for (const std::string& chain : chainsOf(config)) {
        // A chain already in the table is emptied and reused; an absent one is created by its
        // declaration line.
        s += has(found.chains, chain) ? "-F " + chain + "\n" : ":" + chain + " - [0:0]\n";
    }
    // A peer's answer to a SYN carries nothing to judge: the SYN was judged, on its way in or, on
    // loopback, on its way out. Queueing it would add a round trip through the daemon to every
    // connection's set-up.
    const std::string synAck = "-p tcp --tcp-flags SYN,ACK,FIN,RST SYN,ACK";
    if (bySocket) {
        // Every packet that leaves is judged by the socket that sent it (an answer to a SYN too: a
        // program's raw socket could put anything in one); a packet back from the queue is counted
        // for its socket on the way. A user whose packets fill their share of the queue loses the
        // next ones.
        const std::string release = " -m bpf --object-pinned " + std::string(kReleasePin);
        // Matches are evaluated left to right, so the release program runs only on packets that
        // already carry the mark. A packet marked 0x00200000 fails this rule and is counted by the
        // next one instead.
        s += "-A " + c + " -m mark --mark " + allowed + release + " -j RETURN\n";
        s += "-A " + c + " -m mark --mark " + dropped + release + " -j DROP\n";
        s += "-A " + c + " -m bpf --object-pinned " + kPassPin + " -j RETURN\n";
        s += "-A " + c + " -m bpf --object-pinned " + kBlockPin + " -j DROP\n";
        // This rule is here for running the program, not for its target. It has to stand before
        // the queue rule, which ends the walk through the chain.
        s += "-A " + c + " -m bpf --object-pinned " + kRecordPin + " -j DROP\n";
        s += "-A " + c + queue;
        // What comes in: replies and continuations of what was let out or in; new flows are judged.
        s += "-A " + in + " -m conntrack --ctstate ESTABLISHED,RELATED,INVALID,UNTRACKED -j RETURN\n";
    } else {
        // From here to the end of the branch, `save` names this rule ending and hides the
        // parameter holding the table text. Both masks limit the copy to our bits of the
        // connection mark.
        const std::string save = " -j CONNMARK --save-mark --nfmask " + hex(config.markMask) + " --ctmask " +
                                 hex(config.markMask) + "\n";
        // An allowed connection leaves at the first rule. A packet returning from the queue with
        // the allow mark has it copied to the connection by the second, which does not end the
        // walk, and leaves at the third; later packets then match the first.
        for (const std::string& chain : {c, in}) {
            s += "-A " + chain + " -m connmark --mark " + allowed + " -j RETURN\n";
            s += "-A " + chain + " -m mark --mark " + allowed + save;
            s += "-A " + chain + " -m mark --mark " + allowed + " -j RETURN\n";
        }
        s += "-A " + c + " " + synAck + " -m conntrack --ctdir REPLY -j RETURN\n";
        s += "-A " + in + " -m conntrack --ctstate INVALID,UNTRACKED -j RETURN\n";
        for (const char* protocol : {"tcp", "udp", "udplite"}) s += "-A " + c + " -p " + std::string(protocol) + queue;
        // Placed after the queue rules, so TCP, UDP and UDP-Lite packets have already been handed
        // to the queue.
        if (config.dropOtherProtocols) s += "-A " + c + " -j DROP\n";
    }
    // Shared by both modes; the state or mark rules above have already returned what needs no
    // judging.
    for (const char* protocol : {"tcp", "udp", "udplite"}) s += "-A " + in + " -p " + std::string(protocol) + queue;
    // Position 1 puts the jump ahead of the host's own rules, which could otherwise accept a
    // packet before it is judged. The inbound chain is built even when `inbound` is off, but then
    // nothing jumps to it.
    s += "-I OUTPUT 1 -j " + c + "\n";
    if (config.inbound) s += "-I INPUT 1 ! -i lo -j " + in + "\n";
    return s + "COMMIT\n";
}

namespace {

// Pinning fails if the path already exists. The attribute union is zeroed because the kernel
// rejects stray non-zero bytes in fields the command doesn't use.
bool pin(const Pin& p) {
    bpf_attr attr{};
    attr.pathname = reinterpret_cast<std::uintptr_t>(p.path);
    attr.bpf_fd = static_cast<std::uint32_t>(p.program);
    return ::syscall(__NR_bpf, BPF_OBJ_PIN, &attr, sizeof attr) == 0;
}

// In the child before exec: a mount namespace of its own with a fresh BPF file system holding the
// programs, so nothing is left behind; where the child may not make one (a confined service), the
// system's BPF file system, from which the parent removes them. Only system calls: the parent has
// threads.
bool pinForTool(const std::vector<Pin>& pins) {
    // Propagation is made private before mounting; otherwise the new file system could spread to
    // the host's mount namespace. A failure at any step stops the chain and selects the fallback.
    const bool own = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     ::mount("bpf", "/sys/fs/bpf", "bpf", 0, nullptr) == 0;
    for (const Pin& p : pins) {
        if (!own) ::unlink(p.path);  // a crashed run's
        if (!pin(p)) return false;
    }
    return true;
}

}  // namespace

// Blocks until the tool has closed both outputs and exited. If a pipe can't be made, the result
// keeps status -1 and empty texts.
ToolResult runTool(const std::vector<std::string>& argv, std::string_view input, const std::vector<Pin>& pins) {
    ToolResult result;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the tool from inheriting the write end of its own input, which would
    // stop it from ever seeing end of file. The duplicates on 0, 1 and 2 don't carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0) return result;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return result;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Built before the fork, since allocating memory in the child of a threaded process may
    // deadlock. The pointers refer to the strings in `argv`.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = 0;
    if (pins.empty()) {
        spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    } else {
        // A real fork is needed here because pinning must happen between the fork and the exec,
        // which posix_spawn has no action for.
        pid = ::fork();
        if (pid == 0) {
            if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
            if (!pinForTool(pins)) {
                static constexpr char kFailed[] = "cannot pin the socket programs\n";
                (void)!::write(2, kFailed, sizeof kFailed - 1);
                ::_exit(126);
            }
            ::execve(args[0], args.data(), environ);
            ::_exit(127);
        }
        spawned = pid < 0 ? errno : 0;
    }
    // The parent then gives up its copies of the child's pipe ends; while it held a write end, its
    // reads would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]), ::close(out[1]), ::close(err[1]);
    if (spawned != 0) {
        ::close(in[1]), ::close(out[0]), ::close(err[0]);
        result.errors = argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    // Feed and drain together, so a chatty tool never blocks on a full pipe.
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    int inFd = in[1];
    if (input.empty()) ::close(inFd), inFd = -1;
    int outFd = out[0], errFd = err[0];
    while (outFd >= 0 || errFd >= 0) {
        // poll ignores negative descriptors and reports no events for them, so a closed pipe keeps
        // its slot and the indices stay fixed.
        pollfd fds[3] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (inFd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A full pipe is retried on the next round. Any other error counts the input as
            // finished, so the pipe is closed while the outputs are still drained.
            if (n < 0 && errno != EAGAIN) written = input.size();
            if (written >= input.size()) ::close(inFd), inFd = -1;
        }
        for (auto [index, fd, sink] : {std::tuple{1, &outFd, &result.output}, std::tuple{2, &errFd, &result.errors}}) {
            // A hang-up also leads to a read, because data may remain in the pipe; only a read of
            // 0 or a real error closes it.
            if (*fd < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(*fd, buffer, sizeof buffer);
            if (n > 0) {
                sink->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }
    // Still open if the tool closed its outputs before taking all its input.
    if (inFd >= 0) ::close(inFd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (const Pin& p : pins) ::unlink(p.path);  // the rules hold the programs themselves
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// For example, IPv6 with the nft backend and "save" gives "/usr/sbin/ip6tables-nft-save" in the
// default folder.
std::string NetfilterTables::tool(IptablesBackend backend, const char* verb) const {
    const char* kind = backend == IptablesBackend::nft ? "nft-" : "legacy-";
    return toolFolder_ + (ipv6_ ? "/ip6tables-" : "/iptables-") + kind + verb;
}

// nft is tried first and legacy only if that fails, unless a fixed backend rules one out. Each
// failure is kept, so the final message explains every attempt.
std::variant<NetfilterTables::Table, std::string> NetfilterTables::read() const {
    std::string problems;
    for (const IptablesBackend backend : {IptablesBackend::nft, IptablesBackend::legacy}) {
        if (backend_ && backend != *backend_) continue;
        const std::string saver = tool(backend, "save");
        const ToolResult r = runTool({saver, "-t", "filter"}, {});
        if (r.status == 0) return Table{backend, r.output};
        problems += (problems.empty() ? "" : "; ") + saver + ": " + complaint(r);
    }
    // Tells missing tools from a table that could not be read, since the two need different
    // remedies.
    const bool nftTools = ::access(tool(IptablesBackend::nft, "restore").c_str(), X_OK) == 0;
    const bool legacyTools = ::access(tool(IptablesBackend::legacy, "restore").c_str(), X_OK) == 0;
    if (!nftTools && !legacyTools) {
        const std::string family = ipv6_ ? "ip6tables" : "iptables";
        return "no iptables tools in " + toolFolder_ + ": install the Debian package iptables (it provides " + family +
               "-nft-restore and " + family + "-legacy-restore)";
    }
    return "cannot read the filter table (" + problems +
           "); the kernel needs nf_tables, or else ip_tables with the tools holding CAP_NET_RAW and /run/xtables.lock";
}

std::optional<std::string> NetfilterTables::save() const {
    auto table = read();
    if (auto* found = std::get_if<Table>(&table)) return std::move(found->text);
    return std::nullopt;
}

// Without --noflush, the restore would wipe the host's other rules in the table.
std::optional<std::string> NetfilterTables::restore(IptablesBackend backend, const std::string& script,
                                                     const std::vector<Pin>& pins) const {
    const std::string restorer = tool(backend, "restore");
    const ToolResult r = runTool({restorer, "--noflush"}, script, pins);
    if (r.status == 0) return std::nullopt;
    const std::string text = complaint(r);
    return restorer + " failed" + (text.empty() ? std::string() : ": " + text);
}

std::optional<std::string> NetfilterTables::install(const RuleConfig& config) const {
    auto table = read();
    if (auto* problem = std::get_if<std::string>(&table)) return *problem;
    const Table& current = std::get<Table>(table);
    // The script must go to the backend that supplied the text, as its deletions name rules found
    // in that backend's table.
    return restore(current.backend, installScript(config, current.text), pinsOf(config));
}

std::optional<std::string> NetfilterTables::remove(const RuleConfig& config) const {
    auto table = read();
    if (auto* problem = std::get_if<std::string>(&table)) return *problem;
    const Table& current = std::get<Table>(table);
    const std::string script = removalScript(config, current.text);
    // Nothing of ours in the table counts as success, so removing twice is harmless.
    if (script.empty()) return std::nullopt;
    // No pins are needed: the rules that name programs sit inside our chains and go with the
    // flush.
    return restore(current.backend, script);
}

}  // namespace quorvel::nfqueue
