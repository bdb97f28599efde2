#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

/// Plays the desktop's notification server (org.freedesktop.Notifications) on a private bus:
/// records what is posted and presses buttons or closes banners when told.
class FakeNotificationServer {
public:
    struct Shown {
        std::uint32_t id = 0;
        std::string appName;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;  // key, label, key, label …
        std::string desktopEntry;
    };

    /// `capabilities` as GetCapabilities answers.
    FakeNotificationServer(const std::string& address, std::vector<std::string> capabilities);
    ~FakeNotificationServer();
    bool ready() const { return bus_ != nullptr; }

    std::vector<Shown> shown() const;
    /// The user presses the button `key` of banner `id`; emitted from the server's connection.
    void invokeAction(std::uint32_t id, const std::string& key);
    /// The banner goes away.
    void close(std::uint32_t id);

    /// Another program on the same bus sends an ActionInvoked signal of its own.
    static void emitActionAsImpostor(const std::string& address, std::uint32_t id, const std::string& key);

private:
    static int method(sd_bus_message* m, void* userdata, sd_bus_error* error);
    int handle(sd_bus_message* m);
    void serve();

    std::vector<std::string> capabilities_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    std::vector<std::function<void(sd_bus*)>> pending_;  // signals to send from the serving thread
    std::uint32_t nextID_ = 1;
};

}  // namespace quorvel::test
