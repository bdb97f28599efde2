/*
 * Opens an sd-bus connection either at an explicit address or by bus kind, and hands it over only
 * when each step succeeded.
 */
#include "platform/dbus/BusOpen.h"

namespace quorvel::dbus {

int openBus(BusKind kind, const std::string& address, sd_bus** bus) {
    *bus = nullptr;
    sd_bus* opened = nullptr;
    int r;
    if (!address.empty()) {
        r = sd_bus_new(&opened);
        if (r >= 0) r = sd_bus_set_address(opened, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(opened, 1);
        if (r >= 0) r = sd_bus_start(opened);
    } else {
        r = kind == BusKind::session ? sd_bus_open_user(&opened) : sd_bus_open_system(&opened);
    }
    if (r < 0) {
        // Releases an object left by a step that failed after sd_bus_new; a null pointer is
        // accepted.
        sd_bus_unref(opened);
        return r;
    }
    *bus = opened;
    return r;
}

}  // namespace quorvel::dbus
