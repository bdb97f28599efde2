/*
 * Plays both sides of the extension's connections in memory: what the code under test sends is
 * appended to a public list, and a test invokes the stored handlers as the peer would. Everything
 * runs synchronously in the caller, so a test can check the outcome on its next line. The handler
 * for incoming calls has to be set before a test makes one.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/xpc/Connection.h"

namespace quorvel::test {

/// A connection with no socket: records what is sent and lets a test play the peer.
class FakeConnection final : public xpc::Connection {
public:
    struct Sent {
        std::string call;
        xpc::Json args;
    };

    void setExportedHandler(xpc::CallHandler handler) override { exported = std::move(handler); }
    void setInvalidationHandler(std::function<void()> handler) override { onInvalidated = std::move(handler); }
    void setInterruptionHandler(std::function<void()> handler) override { onInterrupted = std::move(handler); }
    void resume() override { resumed = true; }
    // Reports the loss at most once. The flag is set before the handler runs, so a handler that
    // invalidates again returns at once.
    void invalidate() override {
        if (invalidated) return;
        invalidated = true;
        if (onInvalidated) onInvalidated();
    }
    // Both handlers are dropped, so the sender never gets a reply or an error.
    void send(const std::string& call, xpc::Json args, xpc::ReplyHandler, xpc::ErrorHandler) override {
        sent.push_back(Sent{call, std::move(args)});
    }

    /// Calls the exported object as the peer would; returns the reply, if any came.
    std::optional<xpc::Json> call(const std::string& name, const xpc::Json& args = nullptr) {
        // The handler has to reply before it returns, as the reply is written to this local.
        std::optional<xpc::Json> result;
        exported(name, args, [&](xpc::Json r) { result = std::move(r); });
        return result;
    }

    std::optional<std::uint32_t> peerUid() const override { return uid; }

    std::vector<std::string> sentCalls() const {
        std::vector<std::string> out;
        for (const auto& s : sent) out.push_back(s.call);
        return out;
    }

    xpc::CallHandler exported;
    std::function<void()> onInvalidated;
    std::function<void()> onInterrupted;
    bool resumed = false;
    bool invalidated = false;
    std::vector<Sent> sent;
    std::optional<std::uint32_t> uid;
};

/// A listener with no socket.
class FakeListener final : public xpc::Listener {
public:
    // Kept by the test, outside the listener, so the counts outlive it and add up over several
    // listeners.
    struct Record {
        int resumed = 0;
        int invalidated = 0;
        std::optional<std::string> failure;
    };
    explicit FakeListener(Record& record) : record_(record) {}
    std::optional<std::string> resume() override {
        ++record_.resumed;
        return record_.failure;
    }
    void invalidate() override { ++record_.invalidated; }

private:
    Record& record_;
};

}  // namespace quorvel::test
