#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/nfqueue/SocketAttribution.h"
#include "tests/support/MachineProbes.h"

namespace quorvel::nfqueue::test {

/// A cgroup v2 folder of the test's own ("quorvel-test-PID/attributed" under the hierarchy's
/// root), for BPF programs to attach to and peers to run in; removed with whatever still runs in it.
class TestCgroup {
public:
    TestCgroup() = default;
    TestCgroup(const TestCgroup&) = delete;
    TestCgroup& operator=(const TestCgroup&) = delete;
    ~TestCgroup() {
        if (path_.empty()) return;
        namespace fs = std::filesystem;
        for (const fs::path& folder : {fs::path(path_), fs::path(path_).parent_path()}) {
            std::ofstream(folder / "cgroup.kill") << "1";
            for (int attempt = 0; attempt < 100 && ::rmdir(folder.c_str()) != 0; ++attempt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the killed are reaped
            }
        }
    }

    /// None once made, else why not.
    std::optional<std::string> create() {
        if (::geteuid() != 0) return "needs root";
        if (auto problem = quorvel::test::MachineProbes::chrootProblem()) return problem;
        const auto root = SocketAttribution::cgroupRoot();
        if (!root) return "no cgroup v2 hierarchy";
        const std::string owner = *root + "/quorvel-test-" + std::to_string(::getpid());
        if (::mkdir(owner.c_str(), 0755) != 0 && errno != EEXIST) return "cannot create " + owner;
        path_ = owner + "/attributed";
        if (::mkdir(path_.c_str(), 0755) != 0 && errno != EEXIST) return "cannot create " + path_;
        return std::nullopt;
    }
    const std::string& path() const { return path_; }
    std::string procs() const { return path_ + "/cgroup.procs"; }

private:
    std::string path_;
};

}  // namespace quorvel::nfqueue::test
