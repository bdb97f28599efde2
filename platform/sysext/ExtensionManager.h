#pragma once

#include <memory>
#include <string>
#include <string_view>

/// Activation and deactivation of the filter service, in the manner of a system-extension
/// request: the request is submitted, and its progress comes back to a delegate.
namespace quorvel::sysext {

enum class ReplacementAction { cancel, replace };

/// Hears how a request goes. Every call arrives on the main queue; a request ends with exactly one
/// of `requestDidFinish` and `requestDidFail`.
class ExtensionRequestDelegate {
public:
    virtual ~ExtensionRequestDelegate() = default;
    /// An older version of the service is active; the answer says whether this one replaces it.
    virtual ReplacementAction actionForReplacing(const std::string& existingVersion,
                                                 const std::string& replacementVersion) = 0;
    /// The user is being asked to approve the request (the authentication dialog is open).
    virtual void requestNeedsUserApproval() = 0;
    virtual void requestDidFinish(int result) = 0;
    /// `localizedDescription` is the system's own text for what went wrong.
    virtual void requestDidFail(const std::string& localizedDescription) = 0;
};

/// Submits requests for the service named `extensionID`. Requests run one at a time, in the order
/// submitted; a delegate that is gone by the time a request reports is not called.
class ExtensionManager {
public:
    virtual ~ExtensionManager() = default;
    /// Enables and starts the service, asking the user to approve it where the system wants that.
    virtual void submitActivation(std::string_view extensionID, std::weak_ptr<ExtensionRequestDelegate> delegate) = 0;
    /// The once-a-launch refresh: never asks the user. It finishes when the service is in place
    /// and running, and fails otherwise.
    virtual void submitSilentActivation(std::string_view extensionID,
                                        std::weak_ptr<ExtensionRequestDelegate> delegate) = 0;
    /// Stops and disables the service.
    virtual void submitDeactivation(std::string_view extensionID,
                                    std::weak_ptr<ExtensionRequestDelegate> delegate) = 0;
};

}  // namespace quorvel::sysext
