#include "platform/process/DetachedProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/process/Spawn.h"

extern char** environ;

namespace quorvel::process {

bool startDetached(const std::string& executable, const std::vector<std::string>& arguments) {
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) return false;
    pid_t pid = -1;
    int error = 0;
    {
        Spawn spawn(executable, arguments, POSIX_SPAWN_SETSID);
        spawn.redirect(devNull, STDIN_FILENO);
        error = spawn.start(&pid, environ);
    }
    ::close(devNull);
    return error == 0;
}

}  // namespace quorvel::process
