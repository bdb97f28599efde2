#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace quorvel::preferences {

/// The questions the Profiles page asks the user: a name, a beep for a refused one, files to
/// add, a colour. Behind an interface so tests answer them without modal dialogs.
class ProfilesPrompter {
public:
    virtual ~ProfilesPrompter() = default;
    /// A modal prompt with a text field holding `initial`; none when cancelled.
    virtual std::optional<QString> askText(QWidget* parent, const QString& message, const QString& informative,
                                           const QString& initial) = 0;
    virtual void beep() = 0;
    /// Opens a file chooser on `parent`'s window and returns at once; `done` runs later with the
    /// chosen files, or not at all when the user cancels.
    virtual void chooseFiles(QWidget* parent, const QString& startFolder, std::function<void(QStringList)> done) = 0;
    /// Like chooseFiles, for a colour.
    virtual void chooseColor(QWidget* parent, const QColor& initial, std::function<void(QColor)> done) = 0;
};

/// The desktop's dialogs.
class QtProfilesPrompter final : public ProfilesPrompter {
public:
    std::optional<QString> askText(QWidget* parent, const QString& message, const QString& informative,
                                   const QString& initial) override;
    void beep() override;
    void chooseFiles(QWidget* parent, const QString& startFolder, std::function<void(QStringList)> done) override;
    void chooseColor(QWidget* parent, const QColor& initial, std::function<void(QColor)> done) override;
};

}  // namespace quorvel::preferences
