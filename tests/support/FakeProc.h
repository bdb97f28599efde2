#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quorvel::test {

/// A /proc look-alike: PID folders with fd links and exe links, and net tables.
class FakeProc : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("quorvel-proc-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "net");
        std::filesystem::create_directories(root_ / "self");  // not a PID: ignored
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    void link(int pid, int fd, const std::string& target) {
        const std::filesystem::path dir = root_ / std::to_string(pid) / "fd";
        std::filesystem::create_directories(dir);
        std::filesystem::remove(dir / std::to_string(fd));
        std::filesystem::create_symlink(target, dir / std::to_string(fd));
    }
    void unlink(int pid, int fd) { std::filesystem::remove(root_ / std::to_string(pid) / "fd" / std::to_string(fd)); }
    void exe(int pid, const std::string& target) {
        std::filesystem::create_directories(root_ / std::to_string(pid));
        std::filesystem::create_symlink(target, root_ / std::to_string(pid) / "exe");
    }
    void write(const std::string& name, const std::string& content) { std::ofstream(root_ / name) << content; }

    std::filesystem::path root_;
};

}  // namespace quorvel::test
