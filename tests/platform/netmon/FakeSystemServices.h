#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::netmon::test {

/// Plays NetworkManager (a Wi-Fi and an Ethernet device, one access point) and logind (one
/// session) on a private bus, from a thread of its own.
class FakeSystemServices {
public:
    /// What NetworkManager says; change it through `setNetwork`.
    struct Network {
        int primaryDevice = 1;  // 1: the Wi-Fi device, 2: the Ethernet device, 0: no primary connection
        std::string uuid = "5c1f3a9e-2b7d-4e6a-8f01-9d2c4b6a8e13";
        std::string type = "802-11-wireless";
        std::string ssid = "Home";  // empty: the Wi-Fi device is not associated
        std::uint32_t metered = 4;  // NMMetered: guess-no
    };

    explicit FakeSystemServices(const std::string& address);
    ~FakeSystemServices();
    bool ready() const { return bus_ != nullptr; }

    /// Changes the network and announces NetworkManager's PrimaryConnection as changed.
    void setNetwork(Network network);
    /// Announces the primary connection as changed again, without a change.
    void announceNetwork();
    /// Changes the session's Active property and announces it.
    void setSessionActive(bool active);
    /// How often the session's Active property was read.
    int activeReads() const { return activeReads_; }

private:
    static int property(sd_bus* bus, const char* path, const char* interface, const char* name, sd_bus_message* reply,
                        void* userdata, sd_bus_error* error);
    static int method(sd_bus_message* m, void* userdata, sd_bus_error* error);
    int answer(const std::string& path, const std::string& name, sd_bus_message* reply);
    void onBusThread(std::function<void()> work);
    void serve();

    sd_bus* bus_ = nullptr;
    std::vector<sd_bus_slot*> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<int> activeReads_{0};
    std::thread thread_;

    std::mutex mutex_;
    Network network_;
    bool active_ = true;
    std::vector<std::function<void()>> pending_;
};

}  // namespace quorvel::netmon::test
