#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

namespace quorvel::dispatch {

SerialQueue::SerialQueue(std::string label, const Clock& clock) : label_(std::move(label)), loop_(clock) {
    thread_ = std::thread([this] {
        // Thread names are limited to 15 bytes; the tail of a reverse-DNS label says the most.
        const std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
        pthread_setname_np(pthread_self(), name.c_str());
        loop_.run();
    });
}

SerialQueue::~SerialQueue() {
    loop_.async([this] { loop_.stop(); });
    thread_.join();
}

}  // namespace quorvel::dispatch
