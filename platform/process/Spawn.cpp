/*
 * The constructor builds the argument vector, file actions and attributes once, redirect adds to
 * the file actions, and start hands them all to posix_spawn. Redirects therefore have to be queued
 * before start.
 */
#include "platform/process/Spawn.h"

#include <signal.h>

namespace quorvel::process {

Spawn::Spawn(const std::string& executable, const std::vector<std::string>& arguments, short flags)
    : executable_(executable) {
    argv_.push_back(executable_.data());
    // The pointers borrow the caller's strings, so `arguments` has to outlive the last start; the
    // executable's name is a copy held here.
    for (const auto& argument : arguments) argv_.push_back(const_cast<char*>(argument.c_str()));
    argv_.push_back(nullptr);
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&attributes_, &noSignals);
    posix_spawnattr_setsigdefault(&attributes_, &allSignals);
    posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | flags));
}

Spawn::~Spawn() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
}

int Spawn::start(pid_t* pid, char* const* environment) {
    return ::posix_spawn(pid, executable_.c_str(), &actions_, &attributes_, argv_.data(), environment);
}

}  // namespace quorvel::process
