#pragma once

#include <string>
#include <thread>

#include "platform/dispatch/EventLoop.h"

namespace quorvel::xpc {

/// An event loop on a thread of its own, for a program whose main thread runs something else
/// (the application's connection to the filter). Destruction stops the loop and joins the thread.
class IoThread {
public:
    explicit IoThread(std::string name, const dispatch::Clock& clock = dispatch::SystemClock::shared());
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    dispatch::EventLoop& loop() { return loop_; }

private:
    dispatch::EventLoop loop_;
    std::thread thread_;
};

}  // namespace quorvel::xpc
