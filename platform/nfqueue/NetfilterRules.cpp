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

struct Existing {
    bool chain = false;
    std::vector<std::string> jumps;  // rule specs after "-A ", to delete
};

// What a failed tool said, without its trailing newline.
std::string complaint(const ToolResult& r) {
    std::string text = r.errors.empty() ? r.output : r.errors;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

Existing existing(const RuleConfig& config, std::string_view save) {
    Existing out;
    bool inFilter = false;
    std::istringstream lines{std::string(save)};
    std::string line;
    const std::string jump = " -j " + config.chain;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("*", 0) == 0) {
            inFilter = line == "*filter";
            continue;
        }
        if (!inFilter) continue;
        if (line.rfind(":" + config.chain + " ", 0) == 0) out.chain = true;
        if (line.rfind("-A ", 0) != 0) continue;
        const std::size_t at = line.find(jump);
        const bool jumpsToUs = at != std::string::npos && (at + jump.size() == line.size() || line[at + jump.size()] == ' ');
        const bool inOurChain = line.rfind("-A " + config.chain + " ", 0) == 0;
        if (jumpsToUs && !inOurChain) out.jumps.push_back(line.substr(3));
    }
    return out;
}

}  // namespace

std::string removalScript(const RuleConfig& config, std::string_view save) {
    const Existing found = existing(config, save);
    if (!found.chain && found.jumps.empty()) return {};
    std::string script = "*filter\n";
    for (const std::string& rule : found.jumps) script += "-D " + rule + "\n";
    if (found.chain) script += "-F " + config.chain + "\n-X " + config.chain + "\n";
    return script + "COMMIT\n";
}

std::string installScript(const RuleConfig& config, std::string_view save) {
    const Existing found = existing(config, save);
    const std::string& c = config.chain;
    const std::string mark = hex(config.allowMark) + "/" + hex(config.markMask);
    const std::string queue = " -j NFQUEUE --queue-num " + std::to_string(config.queueNumber) + " --queue-bypass\n";
    std::string s = "*filter\n";
    for (const std::string& rule : found.jumps) s += "-D " + rule + "\n";
    s += found.chain ? "-F " + c + "\n" : ":" + c + " - [0:0]\n";
    if (config.allowedSocketsProgram >= 0) {
        // Replies, and what comes in, belong to the connection; what leaves must come from the
        // socket that was allowed.
        s += "-A " + c + " -m connmark --mark " + mark + " -m conntrack --ctdir REPLY -j RETURN\n";
        s += "-A " + c + " -m connmark --mark " + mark + " -m bpf --object-pinned " + kAllowedSocketsPin +
             " -j RETURN\n";
    } else {
        s += "-A " + c + " -m connmark --mark " + mark + " -j RETURN\n";
    }
    s += "-A " + c + " -m mark --mark " + mark + " -j CONNMARK --save-mark --nfmask " + hex(config.markMask) +
         " --ctmask " + hex(config.markMask) + "\n";
    s += "-A " + c + " -m mark --mark " + mark + " -j RETURN\n";
    s += "-A " + c + " -m conntrack --ctstate INVALID,UNTRACKED -j RETURN\n";
    // The peer's answer to a SYN that was let through carries nothing to judge; queueing it would
    // add a second round trip through the daemon to every connection's set-up.
    s += "-A " + c + " -p tcp --tcp-flags SYN,ACK,FIN,RST SYN,ACK -m conntrack --ctdir REPLY -j RETURN\n";
    s += "-A " + c + " -p tcp" + queue;
    s += "-A " + c + " -p udp" + queue;
    if (config.dropOtherProtocols) s += "-A " + c + " -j DROP\n";
    s += "-I OUTPUT 1 -j " + c + "\n";
    if (config.inbound) s += "-I INPUT 1 ! -i lo -j " + c + "\n";
    return s + "COMMIT\n";
}

namespace {

bool pin(int program) {
    bpf_attr pin{};
    pin.pathname = reinterpret_cast<std::uintptr_t>(kAllowedSocketsPin);
    pin.bpf_fd = static_cast<std::uint32_t>(program);
    return ::syscall(__NR_bpf, BPF_OBJ_PIN, &pin, sizeof pin) == 0;
}

// In the child before exec: a mount namespace of its own with a fresh BPF file system holding the
// program, so nothing is left behind; where the child may not make one (a confined service), the
// system's BPF file system, from which the parent removes it. Only system calls: the parent has
// threads.
bool pinForTool(int program) {
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("bpf", "/sys/fs/bpf", "bpf", 0, nullptr) == 0) {
        return pin(program);
    }
    ::unlink(kAllowedSocketsPin);  // a crashed run's
    return pin(program);
}

}  // namespace

ToolResult runTool(const std::vector<std::string>& argv, std::string_view input, int program) {
    ToolResult result;
    int in[2], out[2], err[2];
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
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = 0;
    if (program < 0) {
        spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    } else {
        pid = ::fork();
        if (pid == 0) {
            if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
            if (!pinForTool(program)) {
                static constexpr char kFailed[] = "cannot pin the allowed-sockets program\n";
                (void)!::write(2, kFailed, sizeof kFailed - 1);
                ::_exit(126);
            }
            ::execve(args[0], args.data(), environ);
            ::_exit(127);
        }
        spawned = pid < 0 ? errno : 0;
    }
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
        pollfd fds[3] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (inFd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN) written = input.size();
            if (written >= input.size()) ::close(inFd), inFd = -1;
        }
        for (auto [index, fd, sink] : {std::tuple{1, &outFd, &result.output}, std::tuple{2, &errFd, &result.errors}}) {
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
    if (inFd >= 0) ::close(inFd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (program >= 0) ::unlink(kAllowedSocketsPin);  // the rule holds the program itself
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string NetfilterTables::tool(IptablesBackend backend, const char* verb) const {
    const char* kind = backend == IptablesBackend::nft ? "nft-" : "legacy-";
    return toolFolder_ + (ipv6_ ? "/ip6tables-" : "/iptables-") + kind + verb;
}

std::variant<NetfilterTables::Table, std::string> NetfilterTables::read() const {
    std::string problems;
    for (const IptablesBackend backend : {IptablesBackend::nft, IptablesBackend::legacy}) {
        if (backend_ && backend != *backend_) continue;
        const std::string saver = tool(backend, "save");
        const ToolResult r = runTool({saver, "-t", "filter"}, {});
        if (r.status == 0) return Table{backend, r.output};
        problems += (problems.empty() ? "" : "; ") + saver + ": " + complaint(r);
    }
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

std::optional<std::string> NetfilterTables::restore(IptablesBackend backend, const std::string& script,
                                                     int program) const {
    const std::string restorer = tool(backend, "restore");
    const ToolResult r = runTool({restorer, "--noflush"}, script, program);
    if (r.status == 0) return std::nullopt;
    const std::string text = complaint(r);
    return restorer + " failed" + (text.empty() ? std::string() : ": " + text);
}

std::optional<std::string> NetfilterTables::install(const RuleConfig& config) const {
    auto table = read();
    if (auto* problem = std::get_if<std::string>(&table)) return *problem;
    const Table& current = std::get<Table>(table);
    return restore(current.backend, installScript(config, current.text), config.allowedSocketsProgram);
}

std::optional<std::string> NetfilterTables::remove(const RuleConfig& config) const {
    auto table = read();
    if (auto* problem = std::get_if<std::string>(&table)) return *problem;
    const Table& current = std::get<Table>(table);
    const std::string script = removalScript(config, current.text);
    if (script.empty()) return std::nullopt;
    return restore(current.backend, script);
}

}  // namespace quorvel::nfqueue
