#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

namespace quorvel::test {

/// The desktop panel's side of the tray over D-Bus, reduced to what a tray item needs: it says a
/// panel is there and notes each item that registers, with the bus name it came from.
class FakeStatusNotifierWatcher final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList items() const { return items_; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    bool registerOn(QDBusConnection bus) {
        return bus.registerObject("/StatusNotifierWatcher", this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                      QDBusConnection::ExportAllProperties) &&
               bus.registerService("org.kde.StatusNotifierWatcher");
    }

    /// Where each item registered: its bus name and object path.
    struct Item {
        QString busName;
        QString path;
    };
    const std::vector<Item>& registered() const { return registered_; }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        // An item names its bus name, or its object path on the caller's connection.
        const bool isPath = service.startsWith('/');
        registered_.push_back({isPath ? message().service() : service, isPath ? service : "/StatusNotifierItem"});
        items_ << service;
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
    std::vector<Item> registered_;
};

}  // namespace quorvel::test
