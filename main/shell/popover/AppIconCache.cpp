/*
 * Finds, scales and keeps a pixmap for each application entry and colour variant. A request
 * missing from the cache is resolved by sourceImage, fitted to the square, greyed if asked, and
 * stored only when its source is final. The first entry that needs the desktop entry index starts
 * one background scan; its result is handed to the main queue, which sets the index and calls the
 * owner back. Apart from that scan, everything runs on the main thread, so the cache and the index
 * need no lock.
 */
#include "main/shell/popover/AppIconCache.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QStandardPaths>
#include <QStyle>
#include <algorithm>

#include "platform/dispatch/SerialQueue.h"

namespace quorvel::shell {

// An empty token: only its lifetime counts. The scan's last step holds a weak pointer to it and
// learns from that whether the cache still exists.
struct AppIconCache::Alive {};

namespace {

// A desktop has a few hundred entries; the bounds only stop a runaway folder from stalling the scan.
constexpr int kMaxEntryFiles = 5000;
constexpr qint64 kMaxEntryBytes = 64 * 1024;

// Gives the path found and, where that is a symbolic link, its target too, so an entry matches
// under either name: a link /usr/bin/foo to /opt/foo/foo yields both. Empty when no executable is
// found; a relative path containing a slash is refused.
std::vector<std::string> locate(const std::string& program) {
    const QString name = QString::fromStdString(program);
    QString found;
    if (name.contains(u'/')) {
        const QFileInfo info(name);
        if (info.isAbsolute() && info.isFile() && info.isExecutable()) found = info.absoluteFilePath();
    } else {
        found = QStandardPaths::findExecutable(name);
    }
    if (found.isEmpty()) return {};
    std::vector<std::string> paths{found.toStdString()};
    const QString canonical = QFileInfo(found).canonicalFilePath();
    if (!canonical.isEmpty() && canonical != found) paths.push_back(canonical.toStdString());
    return paths;
}

/// `image` centred in a square of `kSize` points at the screen's density.
QImage fitted(const QImage& image) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // At a density of 1.5 the side is 28 × 1.5 = 42 pixels; the ratio set at the end makes those
    // 42 draw as 28 points again.
    const int side = qRound(AppIconCache::kSize * ratio);
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (!image.isNull()) {
        QImage scaled = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Placed pixel for pixel: an icon rendered for a scaled screen carries that scale, and would
        // be drawn that much smaller into the top-left corner.
        scaled.setDevicePixelRatio(1);
        QPainter painter(&out);
        // A 64 × 32 image on a side of 28 becomes 28 × 14 and is drawn 7 pixels down.
        painter.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
    }
    out.setDevicePixelRatio(ratio);
    return out;
}

// A null icon gives a null image, which callers test to fall back to the next source.
QImage imageOf(const QIcon& icon) {
    if (icon.isNull()) return {};
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    return icon.pixmap(QSize(AppIconCache::kSize, AppIconCache::kSize), ratio).toImage();
}

/// An Icon value: an absolute file, else a name in the icon theme.
QImage imageOfIconValue(const std::string& value) {
    const QString name = QString::fromStdString(value);
    if (name.startsWith(u'/')) return QImage(name);
    return imageOf(QIcon::fromTheme(name));
}

QImage genericProgramImage() {
    QImage image = imageOf(QIcon::fromTheme(QStringLiteral("application-x-executable")));
    if (image.isNull()) image = imageOf(QApplication::style()->standardIcon(QStyle::SP_FileIcon));
    return image;
}

bool exists(const std::string& path) { return !path.empty() && QFileInfo::exists(QString::fromStdString(path)); }

}  // namespace

AppIconCache::AppIconCache(dispatch::Queue& main)
    : main_(main),
      ownBackground_(std::make_unique<dispatch::SerialQueue>("com.quorvel.icons.scan")),
      background_(*ownBackground_),
      scan_(&AppIconCache::scanApplicationFolders),
      alive_(std::make_shared<Alive>()) {}

AppIconCache::AppIconCache(dispatch::Queue& main, dispatch::Queue& background, Scan scan)
    : main_(main), background_(background), scan_(std::move(scan)), alive_(std::make_shared<Alive>()) {}

AppIconCache::~AppIconCache() = default;

QString AppIconCache::cacheKey(const std::string& id, bool greyedOut) {
    return QString::fromStdString(id) + (greyedOut ? QStringLiteral("|g") : QStringLiteral("|c"));
}

QPixmap AppIconCache::icon(const AppEntry& entry, bool greyedOut) {
    const QString key = cacheKey(entry.id, greyedOut);
    // The key holds no path or version, so a kept pixmap answers for its id even if the entry's
    // other fields change.
    if (const auto it = cache_.constFind(key); it != cache_.constEnd()) return *it;
    auto [image, keep] = sourceImage(entry);
    if (greyedOut) image = AppIconCache::greyedOut(image);
    QPixmap pixmap = QPixmap::fromImage(image);
    if (keep) cache_.insert(key, pixmap);
    return pixmap;
}

std::pair<QImage, bool> AppIconCache::sourceImage(const AppEntry& entry) {
    // An icon file that exists but cannot be decoded falls through to the sources below.
    if (entry.iconPath && exists(*entry.iconPath)) {
        const QImage image(QString::fromStdString(*entry.iconPath));
        if (!image.isNull()) return {fitted(image), true};
    }
    if (exists(entry.path)) {
        if (!index_) {
            startScan();
            return {fitted(genericProgramImage()), false};
        }
        const std::string value = index_->iconFor(entry.path);
        QImage image = value.empty() ? QImage() : imageOfIconValue(value);
        if (image.isNull()) image = genericProgramImage();
        return {fitted(image), true};
    }
    return {fitted(imageOf(QApplication::windowIcon())), true};
}

void AppIconCache::startScan() {
    if (scanStarted_) return;
    scanStarted_ = true;
    // The scan works on its own copy of the function and leaves `this` alone. Only the main-queue
    // step uses `this`, after checking the token on the thread that also destroys the cache.
    std::weak_ptr<Alive> alive = alive_;
    background_.async([this, alive, scan = scan_, &main = main_] {
        auto index = std::make_shared<const DesktopEntryIndex>(scan());
        main.async([this, alive, index = std::move(index)] {
            if (alive.expired()) return;
            index_ = index;
            if (onIndexReady) onIndexReady();
        });
    });
}

QImage AppIconCache::greyedOut(const QImage& image) {
    // Without premultiplied alpha, the channels hold the true colour of half-transparent pixels,
    // and alpha can be put back unchanged.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb pixel = line[x];
            const double luma = (0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel)) / 255.0;
            // Black gives (0.15 - 0.5) × 0.85 + 0.5 = 0.2025, a grey of 52; white gives 1.0525, or
            // 268, which the clamp below brings to 255.
            const double adjusted = ((luma + 0.15) - 0.5) * 0.85 + 0.5;
            const int grey = std::clamp(qRound(adjusted * 255.0), 0, 255);
            line[x] = qRgba(grey, grey, grey, qAlpha(pixel));
        }
    }
    return out;
}

DesktopEntryIndex AppIconCache::scanApplicationFolders() {
    std::vector<DesktopEntryIndex::File> files;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        QStringList relative;
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        // The limit counts the files taken from earlier folders plus the names listed so far in
        // this one.
        while (it.hasNext() && static_cast<int>(files.size()) + relative.size() < kMaxEntryFiles) {
            relative.append(QDir(folder).relativeFilePath(it.next()));
        }
        relative.sort();  // a stable order where two entries name the same program
        for (const QString& name : relative) {
            QFile file(folder + u'/' + name);
            // The read is bounded as well, since the file may grow after its size was checked.
            if (file.size() > kMaxEntryBytes || !file.open(QIODevice::ReadOnly)) continue;
            QString id = name;
            // Builds the desktop file ID: kde/foo.desktop becomes kde-foo.desktop.
            id.replace(u'/', u'-');
            files.push_back({id.toStdString(), file.read(kMaxEntryBytes).toStdString()});
        }
    }
    return DesktopEntryIndex::build(files, locate);
}

}  // namespace quorvel::shell
