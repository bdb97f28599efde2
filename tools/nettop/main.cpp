// quorvel-nettop: prints the per-process TCP byte counters exactly as the traffic sampler reads
// them, for checking the counter by hand.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/sockdiag/SocketByteCounter.h"

namespace {

void usage() {
    std::fputs("usage: quorvel-nettop [--interval SECONDS] [--count N]\n"
               "Prints cumulative TCP bytes in and out per process, once, or every SECONDS seconds\n"
               "N times (N 0: until interrupted; the default with --interval).\n",
               stderr);
}

template <typename Number>
bool parse(const char* text, Number& value) {
    const std::string_view s(text);
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc{} && ptr == s.data() + s.size() && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    double interval = 0;
    long count = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--interval" && hasValue && parse(argv[i + 1], interval)) {
            ++i;
        } else if (arg == "--count" && hasValue && parse(argv[i + 1], count)) {
            ++i;
        } else {
            usage();
            return 2;
        }
    }
    if (count < 0) count = interval > 0 ? 0 : 1;
    if (count != 1 && interval <= 0) {
        std::fputs("quorvel-nettop: --count needs --interval\n", stderr);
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
        const auto text = quorvel::sockdiag::renderNettopText(*sample);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
