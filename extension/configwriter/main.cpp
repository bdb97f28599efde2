// Writes the filter's configuration as root, started only by the quorvel-filter-config@ units.
// It takes one fixed verb and nothing else a caller could choose.

#include <cstdio>

#include "platform/sysext/FilterConfigurationWriter.h"

int main(int argc, char** argv) {
    const auto outcome = quorvel::sysext::runConfigurationWriter(argc - 1, argv + 1);
    if (!outcome.message.empty()) std::fprintf(stderr, "quorvel-filter-config: %s\n", outcome.message.c_str());
    return outcome.status;
}
