#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "main/core/NotificationCenter.h"

#include "main/shell/app/ScriptingProperties.h"

namespace quorvel::shell {

/// Names of the application's object on the session bus.
namespace busName {
inline constexpr const char* service = "com.tarnwyk.Quorvel";
inline constexpr const char* path = "/com/tarnwyk/Quorvel";
inline constexpr const char* scripting = "com.tarnwyk.Quorvel.Scripting";
inline constexpr const char* application = "com.tarnwyk.Quorvel.Application";
}  // namespace busName

/// The scripting properties on D-Bus, as strings holding the four-character codes ("on", "off",
/// "onr", "offr"; "none", "auto", "manu"; trailing blanks optional) and the profile's name.
class ScriptingAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarnwyk.Quorvel.Scripting")
    Q_PROPERTY(QString filterStatus READ filterStatus WRITE setFilterStatus)
    Q_PROPERTY(QString profile READ profile WRITE setProfile)
    Q_PROPERTY(QString profileType READ profileType WRITE setProfileType)

public:
    ScriptingAdaptor(QObject* parent, ScriptingProperties& properties);

    QString filterStatus() const;
    void setFilterStatus(const QString& code);
    QString profile() const;
    void setProfile(const QString& name);
    QString profileType() const;
    void setProfileType(const QString& code);

private:
    ScriptingProperties& properties_;
};

/// What a second launch of the program asks of the running one.
class ApplicationAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarnwyk.Quorvel.Application")

public:
    ApplicationAdaptor(QObject* parent, std::function<void()> reopen, std::function<void()> openWindow);

public slots:
    /// Opens the popover, or closes it when it is open.
    void Reopen();
    /// Shows the window, or brings it back to the front.
    void OpenWindow();

private:
    std::function<void()> reopen_;
    std::function<void()> openWindow_;
};

/// The application's object on the session bus: scripting and reopening. The scripting interface
/// appears with `setProperties`, once the store exists.
class ApplicationBusObject final : public QObject {
    Q_OBJECT
public:
    explicit ApplicationBusObject(std::function<void()> reopen, std::function<void()> openWindow = {});
    ~ApplicationBusObject() override;

    /// Registers the object and takes the service name; false when the bus refused either.
    bool registerOn(QDBusConnection bus);
    /// Adds the scripting interface. From then on every change of a property's value, whatever
    /// made it (a script, the popover, the network, the schedule), is sent as
    /// org.freedesktop.DBus.Properties.PropertiesChanged; the store's announcements say when to look.
    void setProperties(ScriptingProperties& properties, NotificationCenter& center);

private:
    void announceChanges();

    std::optional<QDBusConnection> bus_;
    ScriptingProperties* properties_ = nullptr;
    NotificationCenter* center_ = nullptr;
    std::optional<NotificationCenter::Token> observer_;
    /// The values last announced (or found when the interface appeared).
    QVariantMap announced_;
};

/// Asks the instance that owns the service name on `bus` to reopen, or with `openWindow` to show its
/// window; false when none answered.
bool askRunningInstanceToReopen(QDBusConnection bus, bool openWindow = false);

}  // namespace quorvel::shell
