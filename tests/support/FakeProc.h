/*
 * Builds a small process tree in a temporary folder, which a test passes to the code under test in
 * place of /proc. SetUp makes a fresh root for each test, and the helpers then add links and
 * tables below it, creating PID folders as needed.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/TempFolder.h"

namespace quorvel::test {

/// A /proc look-alike: PID folders with fd links and exe links, and net tables.
class FakeProc : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<TempFolder>();
        root_ = folder_->path();
        std::filesystem::create_directories(root_ / "net");
        std::filesystem::create_directories(root_ / "self");  // not a PID: ignored
    }
    void TearDown() override { folder_.reset(); }

    void link(int pid, int fd, const std::string& target) {
        const std::filesystem::path dir = root_ / std::to_string(pid) / "fd";
        std::filesystem::create_directories(dir);
        // Creating a symlink fails if the name is taken, so the old one goes first and a
        // descriptor can be pointed elsewhere. The target need not exist, which allows texts such
        // as "socket:[123]".
        std::filesystem::remove(dir / std::to_string(fd));
        std::filesystem::create_symlink(target, dir / std::to_string(fd));
    }
    void unlink(int pid, int fd) { std::filesystem::remove(root_ / std::to_string(pid) / "fd" / std::to_string(fd)); }
    // Call once per PID: an existing exe link is not replaced, and creating it again throws.
    void exe(int pid, const std::string& target) {
        std::filesystem::create_directories(root_ / std::to_string(pid));
        std::filesystem::create_symlink(target, root_ / std::to_string(pid) / "exe");
    }
    // Replaces earlier content. The folder in `name` must already exist, as "net" does after
    // SetUp.
    void write(const std::string& name, const std::string& content) { std::ofstream(root_ / name) << content; }

    std::unique_ptr<TempFolder> folder_;
    std::filesystem::path root_;
};

}  // namespace quorvel::test
