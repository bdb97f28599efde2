/*
 * Puts the program on the session bus and lets a second launch reach the first.
 * ApplicationBusObject carries the adaptors: the reopening one from construction, the scripting
 * one from setProperties, which also starts watching the store's announcements. Each announcement
 * leads to a comparison with the values last announced, and only differences are sent.
 * askRunningInstanceToReopen is the calling side, used against the object another process has
 * registered.
 */
#include "main/shell/app/ScriptingObject.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace quorvel::shell {

namespace {

std::uint32_t codeOf(const QString& text) {
    // A text that is no code at all changes nothing, like an unknown code.
    return codeFromText(text.toStdString()).value_or(0);
}

QString textOf(std::uint32_t code) { return QString::fromStdString(textOfCode(code)); }

// The keys must equal the property names declared on ScriptingAdaptor, because clients receive
// them as property names in PropertiesChanged.
QVariantMap valuesOf(const ScriptingProperties& properties) {
    return {
        {"filterStatus", textOf(properties.filterStatus())},
        {"profile", QString::fromStdString(properties.profile())},
        {"profileType", textOf(properties.profileType())},
    };
}

}  // namespace

ScriptingAdaptor::ScriptingAdaptor(QObject* parent, ScriptingProperties& properties)
    : QDBusAbstractAdaptor(parent), properties_(properties) {}

QString ScriptingAdaptor::filterStatus() const { return textOf(properties_.filterStatus()); }
void ScriptingAdaptor::setFilterStatus(const QString& code) { properties_.setFilterStatus(codeOf(code)); }
QString ScriptingAdaptor::profile() const { return QString::fromStdString(properties_.profile()); }
void ScriptingAdaptor::setProfile(const QString& name) { properties_.setProfile(name.toStdString()); }
QString ScriptingAdaptor::profileType() const { return textOf(properties_.profileType()); }
void ScriptingAdaptor::setProfileType(const QString& code) { properties_.setProfileType(codeOf(code)); }

ApplicationAdaptor::ApplicationAdaptor(QObject* parent, std::function<void()> reopen, std::function<void()> openWindow)
    : QDBusAbstractAdaptor(parent), reopen_(std::move(reopen)), openWindow_(std::move(openWindow)) {}

void ApplicationAdaptor::Reopen() {
    if (reopen_) reopen_();
}

void ApplicationAdaptor::OpenWindow() {
    // openWindow is optional in ApplicationBusObject, and calling an empty std::function would
    // throw.
    if (openWindow_) openWindow_();
}

ApplicationBusObject::ApplicationBusObject(std::function<void()> reopen, std::function<void()> openWindow) {
    // The parent object owns the adaptor and deletes it, so no pointer is kept.
    new ApplicationAdaptor(this, std::move(reopen), std::move(openWindow));
}

ApplicationBusObject::~ApplicationBusObject() {
    // observer_ is set only after center_, so the pointer is valid to use here as long as the
    // center outlives this object. Removal matters because the observer captures this.
    if (observer_) center_->remove(*observer_);
}

bool ApplicationBusObject::registerOn(QDBusConnection bus) {
    if (!bus.isConnected()) return false;
    bus_ = bus;
    // Exported before the name is taken, so a caller that sees the name already finds the object
    // behind it.
    if (!bus.registerObject(busName::path, this, QDBusConnection::ExportAdaptors)) return false;
    // With no queueing, a second instance is refused at once instead of waiting for the name, and
    // the owner cannot be replaced.
    const auto reply = bus.interface()->registerService(busName::service, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

void ApplicationBusObject::setProperties(ScriptingProperties& properties, NotificationCenter& center) {
    new ScriptingAdaptor(this, properties);
    properties_ = &properties;
    center_ = &center;
    // The starting values are recorded before observing, so the first announcement reports only
    // what changed since then.
    announced_ = valuesOf(properties);
    observer_ = center.observe(NotificationName::quorvelStateDidChange, [this](const auto&) { announceChanges(); });
}

void ApplicationBusObject::announceChanges() {
    const QVariantMap now = valuesOf(*properties_);
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it) {
        // When filtering goes from off to on, changed holds just filterStatus with "on"; profile
        // and profileType are left out.
        if (announced_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    }
    if (changed.isEmpty()) return;
    announced_ = now;
    if (!bus_) return;
    auto signal = QDBusMessage::createSignal(busName::path, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    // The arguments are the interface name, the changed values and the list of invalidated names,
    // which is empty because new values are sent along.
    signal << QString(busName::scripting) << changed << QStringList();
    bus_->send(signal);
}

bool askRunningInstanceToReopen(QDBusConnection bus, bool openWindow) {
    if (!bus.isConnected()) return false;
    auto call = QDBusMessage::createMethodCall(busName::service, busName::path, busName::application,
                                               openWindow ? "OpenWindow" : "Reopen");
    // Blocks for up to five seconds. A timeout or an error reply counts as no answer.
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

}  // namespace quorvel::shell
