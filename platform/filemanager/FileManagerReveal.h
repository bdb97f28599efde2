#pragma once

#include <functional>
#include <string>

#include "platform/dispatch/SerialQueue.h"

namespace quorvel::filemanager {

/// Shows a file, selected, in the desktop's file manager: org.freedesktop.FileManager1.ShowItems
/// on the session bus. The call (which may start the file manager) runs on a worker of its own,
/// never on the main queue. When no file manager answers, `fallback` runs on that worker; the
/// caller hops to its own thread. Destruction waits for a call in progress.
class FileManagerReveal {
public:
    struct Options {
        /// A D-Bus address in place of the user's session bus (tests run a bus of their own).
        std::string busAddress;
        dispatch::Seconds callTimeout = 10.0;
    };

    explicit FileManagerReveal(Options options);
    ~FileManagerReveal();
    FileManagerReveal(const FileManagerReveal&) = delete;
    FileManagerReveal& operator=(const FileManagerReveal&) = delete;

    /// `path` must be absolute.
    void reveal(const std::string& path, std::function<void()> fallback);
    /// Waits until the calls handed over so far are done, at most `timeout` seconds.
    bool waitUntilIdle(dispatch::Seconds timeout) { return worker_.waitUntilIdle(timeout); }

    /// The "file://" URI of an absolute path, every byte outside the unreserved set and "/"
    /// percent-encoded.
    static std::string fileUri(const std::string& path);

private:
    bool showItems(const std::string& uri) const;

    const Options options_;
    dispatch::SerialQueue worker_;  // last: joined before the rest goes
};

}  // namespace quorvel::filemanager
