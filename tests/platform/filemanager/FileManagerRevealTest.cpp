/*
 * Checks how paths become file URIs and how a request to show an item reaches the desktop's file
 * manager over D-Bus. A fake manager claims the well-known name on a private bus and serves calls
 * on its own thread, while the code under test calls it as a separate client. Once the fake is
 * gone, the same request must end in the fallback.
 */
#include "platform/filemanager/FileManagerReveal.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dbus/BusOpen.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempFolder.h"

namespace quorvel::filemanager {
namespace {

/// Plays the desktop's file manager on a private bus and records the items it is asked to show.
class FakeFileManager {
public:
    explicit FakeFileManager(const std::string& address) {
        // Without a connection no thread is started, which is why the destructor tests `joinable`.
        if (dbus::openBus(dbus::BusKind::session, address, &bus_) < 0) return;
        // Static because sd-bus keeps using the table after registration. The signature "ass" is
        // an array of strings followed by one string.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ShowItems", "ass", "", &FakeFileManager::showItems, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", vtable,
                                 this);
        // The name is claimed before the thread starts and before the constructor returns, so a
        // client created afterwards finds it. From then on only the thread uses the connection, as
        // sd-bus connections are not made for use by several threads at once.
        sd_bus_request_name(bus_, "org.freedesktop.FileManager1", 0);
        thread_ = std::thread([this] {
            while (!stop_) {
                const int r = sd_bus_process(bus_, nullptr);
                if (r < 0) return;
                // The wait is in microseconds, so an idle loop looks at `stop_` again after 20 ms
                // at the latest.
                if (r == 0) sd_bus_wait(bus_, 20'000);
            }
        });
    }
    ~FakeFileManager() {
        stop_ = true;
        // The thread must have ended before the connection it uses is closed.
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    std::vector<std::string> shown() const {
        // The bus thread appends to the list, so callers get a copy made under the lock.
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    static int showItems(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeFileManager*>(userdata);
        char** uris = nullptr;
        const char* startup = nullptr;
        int r = sd_bus_message_read_strv(m, &uris);
        // This string belongs to the message and is not freed, whereas the array read above is
        // allocated for the caller, strings and all.
        if (r >= 0) r = sd_bus_message_read(m, "s", &startup);
        if (r < 0) return r;
        {
            std::lock_guard lock(self->mutex_);
            for (char** uri = uris; uri && *uri; ++uri) self->shown_.push_back(*uri);
        }
        for (char** uri = uris; uri && *uri; ++uri) free(*uri);
        free(uris);
        // The reply goes out after the items are recorded, so a caller that has its answer also
        // finds them in `shown`.
        return sd_bus_reply_method_return(m, "");
    }

    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
};

TEST(FileManagerRevealTest, UrisEncodeEveryByteThatIsNotPlainPathText) {
    EXPECT_EQ(FileManagerReveal::fileUri("/usr/bin/firefox-esr"), "file:///usr/bin/firefox-esr");
    EXPECT_EQ(FileManagerReveal::fileUri("/opt/My App/run#1?x=%"), "file:///opt/My%20App/run%231%3Fx%3D%25");
    // Encoding works byte by byte: ü is two bytes in UTF-8 and gives two escapes, and a byte that
    // is not valid UTF-8 still gets its own.
    EXPECT_EQ(FileManagerReveal::fileUri("/home/ü/\xff"), "file:///home/%C3%BC/%FF");
}

TEST(FileManagerRevealTest, AsksTheFileManagerAndFallsBackWhenNoneAnswers) {
    test::TempFolder folder;
    test::PrivateBus bus(folder.path());
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    std::atomic<int> fallbacks{0};

    {
        FakeFileManager manager(bus.address());
        FileManagerReveal reveal({.busAddress = bus.address(), .callTimeout = 5});
        reveal.reveal("/opt/My App/run", [&] { ++fallbacks; });
        ASSERT_TRUE(reveal.waitUntilIdle(10));
        EXPECT_EQ(manager.shown(), std::vector<std::string>{"file:///opt/My%20App/run"});
        EXPECT_EQ(fallbacks, 0);
    }

    // The fake left the bus with the block above, so nobody owns the name and the fallback must
    // run exactly once.
    FileManagerReveal reveal({.busAddress = bus.address(), .callTimeout = 5});
    reveal.reveal("/opt/other", [&] { ++fallbacks; });
    ASSERT_TRUE(reveal.waitUntilIdle(10));
    EXPECT_EQ(fallbacks, 1);
}

}  // namespace
}  // namespace quorvel::filemanager
