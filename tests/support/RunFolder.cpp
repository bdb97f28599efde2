/*
 * Makes one folder for the run and points the environment at it; an emptied path_ marks it as
 * gone, so the destructor does nothing after a successful remove().
 */
#include "tests/support/RunFolder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace quorvel::test {

RunFolder::RunFolder() {
    const char* parent = std::getenv("TMPDIR");
    std::string pattern = std::string(parent && *parent ? parent : "/tmp") + "/quorvel-XXXXXX";
    // mkdtemp writes the name it chose over the X's, so pattern is the real path from here on.
    if (!::mkdtemp(pattern.data())) {
        std::perror(("cannot make a temporary folder like " + pattern).c_str());
        std::exit(1);
    }
    path_ = pattern;
    std::error_code ignored;
    // mkdtemp makes the folder 0700; failing to widen that does not end the run.
    std::filesystem::permissions(path_, std::filesystem::perms(0755), ignored);
    ::setenv("TMPDIR", path_.c_str(), 1);
    ::setenv("TEST_TMPDIR", path_.c_str(), 1);  // gtest's TempDir() prefers it
}

RunFolder::~RunFolder() { remove(); }

bool RunFolder::remove() {
    if (path_.empty()) return true;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    // path_ stays set on failure, so the destructor tries once more.
    if (error) {
        std::fprintf(stderr, "cannot remove the temporary folder %s: %s\n", path_.c_str(), error.message().c_str());
        return false;
    }
    path_.clear();
    return true;
}

}  // namespace quorvel::test
