#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace quorvel::dbus {

enum class BusKind { session, system };

/// Opens the user's session bus or the system bus, or the bus at `address` when it is not empty
/// (tests run a bus of their own). The connection in `*bus` on success; otherwise `*bus` is null
/// and the result is a negative errno.
int openBus(BusKind kind, const std::string& address, sd_bus** bus);

}  // namespace quorvel::dbus
