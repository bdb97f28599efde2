/*
 * Plays sound events through libcanberra on a serial worker, which creates the context at the
 * first play and keeps it for later ones.
 */
#include "platform/sound/CanberraSoundPlayer.h"

#include <canberra.h>

#include <future>

namespace quorvel::sound {

CanberraSoundPlayer::CanberraSoundPlayer(Options options)
    : options_(std::move(options)), worker_("com.tarnwyk.quorvel.sound") {}

CanberraSoundPlayer::~CanberraSoundPlayer() {
    closing_ = true;
    // Runs after the plays already queued, so the context is destroyed on the worker once nothing
    // there can use it.
    worker_.async([this] {
        if (context_) ca_context_destroy(context_);
        context_ = nullptr;
    });
}

void CanberraSoundPlayer::play(const std::string& eventID) {
    worker_.async([this, eventID] {
        if (closing_) return;
        if (!context_) {
            ca_context* context = nullptr;
            lastResult_ = ca_context_create(&context);
            // context_ stays null here, so the next play tries again.
            if (lastResult_ != CA_SUCCESS) return;
            ca_context_change_props(context, CA_PROP_APPLICATION_NAME, options_.applicationName.c_str(), nullptr);
            if (!options_.driver.empty()) ca_context_set_driver(context, options_.driver.c_str());
            context_ = context;
        }
        lastResult_ = ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventID.c_str(), nullptr);
    });
}

int CanberraSoundPlayer::lastResult() {
    std::promise<int> result;
    // Capturing by reference works because get() blocks until the worker has set the value.
    worker_.async([&] { result.set_value(lastResult_); });
    return result.get_future().get();
}

}  // namespace quorvel::sound
