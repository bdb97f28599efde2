// quorvel-nettop: prints the per-process TCP byte counters exactly as the traffic sampler reads
// them, for checking the counter by hand.

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/sockdiag/SocketByteCounter.h"

namespace {

constexpr double kLongestInterval = 86400;

void usage(std::FILE* to) {
    std::fputs("usage: quorvel-nettop [--interval SECONDS] [--count N] [--long]\n"
               "Prints cumulative TCP bytes in and out per process, once, or every SECONDS seconds\n"
               "N times (N 0: until interrupted; the default with --interval).\n"
               "  --interval SECONDS  more than 0, at most 86400\n"
               "  --long              one line per process with its pid, bytes in and out, whether it\n"
               "                      has ended, and its executable's path, separated by tabs\n",
               to);
}

template <typename Number>
bool parse(const char* text, Number& value) {
    const std::string_view s(text);
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return false;
    if constexpr (std::is_floating_point_v<Number>) {
        if (!std::isfinite(value)) return false;
    }
    return value >= 0;
}

std::string renderLong(const std::vector<quorvel::sockdiag::ProcessTraffic>& processes) {
    std::string text = "pid\tbytes_in\tbytes_out\tended\tname\tpath\n";
    for (const auto& process : processes) {
        text += std::to_string(process.pid) + '\t' + std::to_string(process.bytesIn) + '\t' +
                std::to_string(process.bytesOut) + '\t' + (process.exited ? "yes" : "no") + '\t' +
                quorvel::sockdiag::nettopSafeName(process.name) + '\t' +
                quorvel::sockdiag::nettopSafeName(process.executablePath.empty() ? "-" : process.executablePath) + '\n';
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    double interval = 0;
    long count = -1;
    bool longForm = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--long") {
            longForm = true;
        } else if (arg == "--interval" && hasValue && parse(argv[i + 1], interval)) {
            ++i;
            if (interval <= 0 || interval > kLongestInterval) {
                std::fputs("quorvel-nettop: --interval must be more than 0 and at most 86400 seconds\n", stderr);
                return 2;
            }
        } else if (arg == "--count" && hasValue && parse(argv[i + 1], count)) {
            ++i;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (count < 0) count = interval > 0 ? 0 : 1;
    if (count != 1 && interval <= 0) {
        std::fputs("quorvel-nettop: --count other than 1 needs --interval\n", stderr);
        return 2;
    }

    quorvel::sockdiag::LinuxSocketCounterKernel kernel;
    quorvel::sockdiag::LinuxSocketCounterProcesses processes;
    quorvel::sockdiag::SocketByteCounter counter(kernel, processes);
    if (!kernel.hearsCloses())
        std::fputs("quorvel-nettop: the kernel's close messages are not available; sockets closed between "
                   "samples count only what was last seen of them\n",
                   stderr);
    for (long n = 0; count == 0 || n < count; ++n) {
        if (n > 0) std::this_thread::sleep_for(std::chrono::duration<double>(interval));
        const auto sample = counter.sample();
        if (!sample) {
            std::fputs("quorvel-nettop: the kernel's socket counters cannot be read\n", stderr);
            return 1;
        }
        const auto text = longForm ? renderLong(*sample) : quorvel::sockdiag::renderNettopText(*sample);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
