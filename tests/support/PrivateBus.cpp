#include "tests/support/PrivateBus.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/process/ChildProcess.h"

namespace quorvel::test {

PrivateBus::PrivateBus(const std::string& folder) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    const std::string config = folder + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << folder << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                          << "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                          << "<allow user=\"*\"/></policy></busconfig>\n";
    const auto run = process::runChildProcess(
        "/usr/bin/dbus-daemon", {"--config-file=" + config, "--fork", "--print-address=1", "--print-pid=1"});
    if (!run.succeeded()) return;
    std::istringstream lines(run.output);
    std::string address;
    std::string pid;
    std::getline(lines, address);
    std::getline(lines, pid);
    int value = -1;
    if (std::from_chars(pid.data(), pid.data() + pid.size(), value).ec != std::errc() || value <= 0) return;
    // The daemon forked away from us, so it is no child to wait for: its pidfd tells when it is gone.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, value, 0));
    if (pidfd_ < 0) {
        ::kill(value, SIGTERM);
        return;
    }
    address_ = address;
}

PrivateBus::~PrivateBus() {
    if (pidfd_ < 0) return;
    // It removes its socket on the way out: the folder holding it is not done with until then.
    if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0) == 0) {
        pollfd gone{pidfd_, POLLIN, 0};
        if (::poll(&gone, 1, 5000) != 1) ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
    }
    ::close(pidfd_);
}

}  // namespace quorvel::test
