/*
 * Runs an event loop on its own named thread from construction until the destructor stops and
 * joins it.
 */
#include "platform/xpc/IoThread.h"

#include <pthread.h>

namespace quorvel::xpc {

IoThread::IoThread(std::string name, const dispatch::Clock& clock) : loop_(clock) {
    thread_ = std::thread([this, name = std::move(name)] {
        // Linux refuses thread names over 15 bytes, so a longer one keeps only its end.
        const std::string shortName = name.size() > 15 ? name.substr(name.size() - 15) : name;
        pthread_setname_np(pthread_self(), shortName.c_str());
        loop_.run();
    });
}

IoThread::~IoThread() {
    loop_.stop();
    thread_.join();
}

}  // namespace quorvel::xpc
