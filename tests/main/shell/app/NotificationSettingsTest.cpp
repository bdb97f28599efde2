/*
 * Pins down how the desktop's name and the programs installed decide which command opens the
 * notification settings. Every case hands notificationSettingsCommand a lookup over a made-up set
 * of programs, so the outcome does not depend on the machine running the test.
 */
#include "main/shell/app/NotificationSettings.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel::shell {
namespace {

TEST(NotificationSettingsTest, EachDesktopOpensItsOwnPageWhereItsProgramIsInstalled) {
    // The returned lookup holds its own copy of the set, and answers with an empty string for a
    // program that is not in it.
    const auto installed = [](std::set<std::string> programs) {
        return [programs](const std::string& name) { return programs.contains(name) ? "/usr/bin/" + name : ""; };
    };
    const auto all = installed({"gnome-control-center", "kcmshell5", "kcmshell6", "systemsettings",
                                "xfce4-notifyd-config"});
    EXPECT_EQ(notificationSettingsCommand("GNOME", all),
              (Command{"/usr/bin/gnome-control-center", {"notifications"}}));
    // The desktop text may be a colon-separated list; here the second entry, GNOME, decides.
    EXPECT_EQ(notificationSettingsCommand("ubuntu:GNOME", all),
              (Command{"/usr/bin/gnome-control-center", {"notifications"}}));
    // With all three KDE programs present kcmshell6 wins; the next two cases leave only one of the
    // others installed.
    EXPECT_EQ(notificationSettingsCommand("KDE", all), (Command{"/usr/bin/kcmshell6", {"kcm_notifications"}}));
    EXPECT_EQ(notificationSettingsCommand("KDE", installed({"kcmshell5"})),
              (Command{"/usr/bin/kcmshell5", {"kcm_notifications"}}));
    EXPECT_EQ(notificationSettingsCommand("KDE", installed({"systemsettings"})),
              (Command{"/usr/bin/systemsettings", {"kcm_notifications"}}));
    EXPECT_EQ(notificationSettingsCommand("XFCE", all), (Command{"/usr/bin/xfce4-notifyd-config", {}}));
    EXPECT_EQ(notificationSettingsCommand("xfce", all), (Command{"/usr/bin/xfce4-notifyd-config", {}}));

    // No page: another desktop, none at all, or the desktop's program is not installed.
    EXPECT_EQ(notificationSettingsCommand("LXQt", all), std::nullopt);
    EXPECT_EQ(notificationSettingsCommand("", all), std::nullopt);
    EXPECT_EQ(notificationSettingsCommand("GNOME", installed({"xfce4-notifyd-config"})), std::nullopt);
    // Entries must match whole: GNOMEISH merely begins with GNOME, so it gets no page.
    EXPECT_EQ(notificationSettingsCommand("GNOMEISH:X-Cinnamon", all), std::nullopt);
}

}  // namespace
}  // namespace quorvel::shell
