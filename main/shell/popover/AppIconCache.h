#pragma once

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>

#include "main/core/AppEntry.h"
#include "main/shell/popover/DesktopEntryIndex.h"
#include "platform/dispatch/Queue.h"

namespace quorvel::shell {

/// Application icons for the lists, 28 × 28 points, in colour or greyed out for blocked
/// applications, made once per application and version and kept for the life of the process.
///
/// An icon comes from the entry's own icon file, else from the desktop entry whose Exec starts the
/// entry's executable (its Icon from the theme or a file), else a generic program icon when the
/// executable still exists, else Quorvel's own icon. The desktop entry folders are read once, on
/// a queue of their own, when the first icon is asked for; until that scan is back, icons that
/// wait on it are served generic and not kept, and `onIndexReady` tells the owner to ask again.
/// Main thread only.
class AppIconCache {
public:
    static constexpr int kSize = 28;
    using Scan = std::function<DesktopEntryIndex()>;

    /// Scans the XDG application folders on a queue of its own.
    explicit AppIconCache(dispatch::Queue& main);
    /// Runs `scan` on `background` (tests pass a fake scan and a virtual-time queue).
    AppIconCache(dispatch::Queue& main, dispatch::Queue& background, Scan scan);
    ~AppIconCache();
    AppIconCache(const AppIconCache&) = delete;
    AppIconCache& operator=(const AppIconCache&) = delete;

    /// The icon of `entry`; the same pixmap (same `cacheKey()`) every time once it is kept.
    QPixmap icon(const AppEntry& entry, bool greyedOut);
    bool isIndexReady() const { return index_ != nullptr; }
    std::function<void()> onIndexReady;

    /// "<id>|g" for the grey version, "<id>|c" for the colour one.
    static QString cacheKey(const std::string& id, bool greyedOut);
    /// A grey copy: no saturation, 0.15 brighter, contrast 0.85; transparency kept.
    static QImage greyedOut(const QImage& image);
    /// The entries of the XDG application folders ($XDG_DATA_HOME, then $XDG_DATA_DIRS), read with
    /// a bound on their number and size, programs located on PATH. Runs off the main thread.
    static DesktopEntryIndex scanApplicationFolders();

private:
    struct Alive;
    void startScan();
    /// The colour image, and whether it may be kept (false while it waits on the scan).
    std::pair<QImage, bool> sourceImage(const AppEntry& entry);

    dispatch::Queue& main_;
    std::unique_ptr<dispatch::Queue> ownBackground_;
    dispatch::Queue& background_;
    Scan scan_;
    bool scanStarted_ = false;
    std::shared_ptr<const DesktopEntryIndex> index_;
    std::shared_ptr<Alive> alive_;
    QHash<QString, QPixmap> cache_;
};

}  // namespace quorvel::shell
