/*
 * Puts paths under the compiled-in QUORVEL_SOURCE_DIR; an empty one gives that folder itself.
 */
#include "tests/support/SourceTree.h"

namespace quorvel::test {

std::string sourcePath(const std::string& relative) {
    return relative.empty() ? QUORVEL_SOURCE_DIR : QUORVEL_SOURCE_DIR "/" + relative;
}

}  // namespace quorvel::test
