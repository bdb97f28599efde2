/*
 * Gives the firewall tests in-memory versions of the filter configuration, the extension manager,
 * the alerts and the service connection. They record what the engine asks for, and the test
 * supplies the outcome through a field set beforehand or through a recorded delegate or handler.
 * Configuration answers wait until the main queue runs, while requests, alerts and connection
 * calls are recorded within the call. Nothing here takes a lock, so a test has to use them from
 * one thread.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/engines/AlertPresenter.h"
#include "platform/dispatch/Queue.h"
#include "platform/sysext/ExtensionManager.h"
#include "platform/sysext/FilterConfiguration.h"
#include "platform/xpc/Connection.h"

namespace quorvel::test {

/// The filter configuration in memory, answering on the main queue as the real one does.
class FakeFilterConfigurationStore final : public sysext::FilterConfigurationStore {
public:
    explicit FakeFilterConfigurationStore(dispatch::Queue& main) : main_(main) {}

    void load(LoadCallback done) override {
        ++loads;
        // Both values are read when the queue runs this, not when load is called, so a test can
        // still change them before draining. The fake must outlive the queued work.
        main_.async([this, done] { done(loadError, stored); });
    }
    void save(const sysext::FilterConfiguration& configuration, ErrorCallback done) override {
        saved.push_back(configuration);
        // A failed save is still recorded but leaves the stored configuration as it was. The error
        // is read again in the queued answer, so keep it unchanged until the drain.
        if (!saveError) stored = configuration;
        main_.async([this, done] { done(saveError); });
    }
    void remove(ErrorCallback done) override {
        ++removals;
        // Removal cannot fail here; it leaves the empty configuration that a later load reports as
        // missing.
        stored = {};
        main_.async([done] { done(std::nullopt); });
    }

    sysext::FilterConfiguration stored;
    std::optional<std::string> loadError;
    std::optional<std::string> saveError;
    std::vector<sysext::FilterConfiguration> saved;
    int loads = 0;
    int removals = 0;

private:
    dispatch::Queue& main_;
};

/// Records the requests; the test plays the system by calling the request's delegate.
class FakeExtensionManager final : public sysext::ExtensionManager {
public:
    struct Request {
        std::string kind;  // "activate", "silent", "deactivate"
        std::string extensionID;
        // Does not keep the delegate alive, so lock() gives null once its owner has released it.
        std::weak_ptr<sysext::ExtensionRequestDelegate> delegate;
    };

    void submitActivation(std::string_view id, std::weak_ptr<sysext::ExtensionRequestDelegate> d) override {
        requests.push_back({"activate", std::string(id), std::move(d)});
    }
    void submitSilentActivation(std::string_view id, std::weak_ptr<sysext::ExtensionRequestDelegate> d) override {
        requests.push_back({"silent", std::string(id), std::move(d)});
    }
    void submitDeactivation(std::string_view id, std::weak_ptr<sysext::ExtensionRequestDelegate> d) override {
        requests.push_back({"deactivate", std::string(id), std::move(d)});
    }

    // Kinds in order of submission, so a comparison checks the sequence as well as the contents.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& r : requests) out.push_back(r.kind);
        return out;
    }
    /// The delegate of the last request.
    std::shared_ptr<sysext::ExtensionRequestDelegate> delegate() const { return requests.back().delegate.lock(); }

    std::vector<Request> requests;
};

/// Records the alerts and answers each with `answer`.
class RecordingAlerts final : public engines::AlertPresenter {
public:
    std::size_t runModal(const engines::Alert& alert) override {
        shown.push_back(alert);
        return answer;
    }
    std::vector<engines::Alert> shown;
    // Index of the button to press; the default 0 takes the first one.
    std::size_t answer = 0;
};

/// A client connection with no socket: records calls and keeps their handlers so a test can play
/// the filter service.
class FakeServiceConnection final : public xpc::Connection {
public:
    struct Sent {
        std::string call;
        xpc::Json args;
        xpc::ReplyHandler reply;
        xpc::ErrorHandler error;
    };

    void setExportedHandler(xpc::CallHandler handler) override { exported = std::move(handler); }
    void setInvalidationHandler(std::function<void()> handler) override { onInvalidated = std::move(handler); }
    void setInterruptionHandler(std::function<void()> handler) override { onInterrupted = std::move(handler); }
    void resume() override { resumed = true; }
    void invalidate() override {
        if (invalidated) return;
        // Set before the handler runs, so a handler that invalidates again returns at once and is
        // not called twice.
        invalidated = true;
        if (onInvalidated) onInvalidated();
    }
    void send(const std::string& call, xpc::Json args, xpc::ReplyHandler reply, xpc::ErrorHandler error) override {
        // The error handler runs before send returns, and the failed call is not recorded.
        if (failSends) {
            if (error) error("connection refused");
            return;
        }
        sent.push_back({call, std::move(args), std::move(reply), std::move(error)});
    }

    // Returns copies, handlers included, so a test can answer a call through the result; calls
    // sent later do not appear in it.
    std::vector<Sent> callsNamed(const std::string& name) const {
        std::vector<Sent> out;
        for (const auto& s : sent) {
            if (s.call == name) out.push_back(s);
        }
        return out;
    }
    /// The service calls the application.
    void report(const std::string& name, const xpc::Json& args = nullptr) { exported(name, args, nullptr); }

    // Empty until the engine sets it, and report calls it unchecked, so a test may report only
    // after that.
    xpc::CallHandler exported;
    std::function<void()> onInvalidated;
    std::function<void()> onInterrupted;
    bool resumed = false;
    bool invalidated = false;
    bool failSends = false;
    std::vector<Sent> sent;
};

}  // namespace quorvel::test
