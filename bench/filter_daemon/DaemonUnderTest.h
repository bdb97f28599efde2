#pragma once

// The filter daemon program the benchmarks start: the one built here, or the one
// QUORVEL_FILTER_UNDER_TEST names (to compare with an earlier build), with a configuration that
// switches its filter on; and what /proc says of it.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvel::nfqueue::bench {

inline std::string filterUnderTest() {
    const char* chosen = std::getenv("QUORVEL_FILTER_UNDER_TEST");
    return chosen ? chosen : QUORVEL_BUILT_FILTER_PROGRAM;
}

inline constexpr const char* kEnabled = R"({"enabled":true,"providerConfiguration":)"
                                        R"({"filterDataProviderBundleIdentifier":"com.tarnwyk.Quorvel.FilterExtension"}})";

/// What /proc says of a process: resident memory and processor time.
struct Usage {
    double rssMegabytes = 0;
    double cpuSeconds = 0;
};
inline Usage usageOf(pid_t pid) {
    Usage usage;
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    usage.rssMegabytes = static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
    }
    usage.cpuSeconds = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return usage;
}

}  // namespace quorvel::nfqueue::bench

#define QUORVEL_FILTER_PROGRAM quorvel::nfqueue::bench::filterUnderTest()
#include "tests/extension/FilterProgram.h"
