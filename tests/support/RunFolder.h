#pragma once

#include <string>

namespace quorvel::test {

/// The temporary folder of one run of a test program: a fresh folder (mode 0755, so that programs
/// a test runs as another user can reach their files) under TMPDIR, or /tmp without it, that TMPDIR
/// then names, so whatever the tests and the programs they start put in "the temporary folder" goes
/// there. Whatever a test leaves behind, even under a fixed name, stays out of other runs' way and
/// goes with the folder.
class RunFolder {
public:
    RunFolder();
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    /// Removes the folder with everything in it; false, said on stderr, when that fails.
    bool remove();

private:
    std::string path_;
};

}  // namespace quorvel::test
