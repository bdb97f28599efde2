// Nothing is called blocked unless the filter really blocks it: the whole way from a sampled
// process to what the user hears and sees, for every filter state, switch position and preset.

#include <gtest/gtest.h>

#include "main/engines/NotificationEngine.h"
#include "main/engines/StoreTrafficAccess.h"
#include "main/engines/TrafficEngine.h"
#include "main/shell/popover/ApplicationRows.h"
#include "main/shell/popover/PopoverPresentation.h"
#include "tests/main/engines/EngineFakes.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

constexpr const char* kWget = "/usr/bin/wget";

// Drops the process sets that the traffic engine hands to the firewall. Whether anything is really
// blocked is decided in these tests by the fixture's filter, so nothing has to be recorded here.
class NoFirewallSync final : public engines::TrafficFirewallAccess {
public:
    void syncState(const std::set<std::int32_t>&, const std::set<std::int32_t>&, bool) override {}
};

/// One run of the sampler's tick over a not-allowed wget that moves bytes to the internet, with
/// every blocked-attempt output switched on, and what came out of it.
struct Outcome {
    int flashes = 0;
    std::vector<std::string> sounds;
    std::vector<std::string> spoken;
    std::vector<std::string> notices;
    std::int64_t count = 0;
    // Whether the entry got a date for its last blocked attempt. It is kept apart from the dot,
    // which the row derives from that date, so a failure shows which of the two steps went wrong.
    bool marked = false;
    bool dot = false;
    SublineStyle subline = SublineStyle::none;
    std::optional<std::string> presetLine;
    std::optional<std::string> banner;
    std::string note;

    // Adds up every output, because which of sound, speech or notice is used depends on the
    // notification mode. The check for silence thus holds for all modes without naming one.
    bool signalled() const { return flashes + sounds.size() + spoken.size() + notices.size() > 0; }
};

/// The filter service as the program finds it: what its controller reports, whether this copy may
/// activate it, and whether, all told, it blocks.
struct FilterState {
    const char* name;
    // Goes only to the popover's presentation, while enforcing goes only to the fixture's filter.
    // The two are set separately because a controller can report an active service that does not
    // block for this copy.
    engines::FirewallEnforcementStatus status;
    bool canActivate;
    bool enforcing;
};

// Builds a new store, clock and set of recorders for each call, so no count or date carries over
// from one combination to the next. The policy is set first, then the recorders are attached, then
// one batch of traffic goes through the engine. Only after the queues have run is the outcome
// collected.
Outcome tick(const FilterState& filterState, bool filtering, QuickPresetMode preset, BlockedNotificationMode mode) {
    const bool enforcing = filterState.enforcing;
    test::VirtualTime time;
    test::ManualQueue& main = time.makeQueue();
    test::StoreOnQueue fixture{main, time.makeQueue()};
    QuorvelStore& store = fixture.store;
    fixture.filter.enforcing = enforcing;
    store.settings.flashMenuBarIcon = true;
    store.settings.blockedNotificationMode = mode;
    store.settings.notificationSoundName = "Glass";
    store.setAppAllowed(kWget, false);
    store.setFilteringEnabled(filtering, false, false);
    // Comes after the switch was set, so a preset that turns filtering on does so over the switch
    // position. Normal is the state without a preset and needs no activation.
    if (preset != QuickPresetMode::normal) store.activatePreset(preset);

    test::RecordingNotificationServer server;
    test::RecordingSoundPlayer sound;
    test::FakeSpeaker speaker;
    engines::NotificationEngine notifications{{main, store, fixture.center, server, sound, speaker}};
    // Attached only now, after the changes of policy above, so what the recorders hold comes from
    // the batch below.
    store.setNotifications(&notifications);
    Outcome out;
    fixture.center.observe(NotificationName::quorvelFlashBlocked, [&](const auto&) { ++out.flashes; });

    engines::StoreTrafficAccess access(store);
    NoFirewallSync firewall;
    // The byte counts agree with each other: 286000 in and 2000 out make 288000. The external
    // socket marks the traffic as going to the internet rather than staying on this machine.
    engines::TrafficEngine::ProcessRecord wget{.pid = 4242, .path = kWget, .name = "wget", .dIn = 286000,
                                               .dOut = 2000, .totalBytes = 288000,
                                               .sockInfo = engines::SocketSummary{.hasExternal = true, .remoteIPs = {"93.184.216.34"}}};
    // One batch with one process, so a blocked attempt must give a count of exactly 1 and one
    // flash.
    engines::TrafficEngine::applyBatch(1, {wget}, 1.0, access, firewall);
    // Runs the work the batch left on the queues. Reading the recorders before this could miss a
    // signal that is still waiting.
    time.drain();
    // The engine is declared after the fixture and so is destroyed before the store. Detaching it
    // keeps the store from holding a pointer to an engine that is gone.
    store.setNotifications(nullptr);

    for (const auto& posted : server.posted) out.notices.push_back(posted.notice.title);
    out.sounds = sound.played;
    out.spoken = speaker.spoken;
    out.count = store.blockedAttemptsTotal;
    const AppEntry& entry = store.apps.at(kWget);
    out.marked = entry.lastBlockedAttemptDate.has_value();
    // Uses the time of the same virtual clock that dated the attempt, so a marked attempt is
    // recent and its dot must show.
    const AppRow row = ApplicationRows::row(store, entry, time.now());
    out.dot = row.showsBlockedDot;
    out.subline = row.sublineStyle();
    out.note = row.unenforcedNote();
    const auto shown = PopoverPresentation::of(store, filterState.status, filterState.canActivate);
    if (shown.presetLine) out.presetLine = shown.presetLine->text;
    if (shown.banner) out.banner = shown.banner->text;
    return out;
}

// Goes through all combinations of five filter states, both switch positions, every preset and
// three notification modes. The expected result is worked out from the inputs alone and compared
// with what one tick produced.
TEST(HonestyRuleTest, OnlyAFilterThatEnforcesCallsAnythingBlocked) {
    using Status = engines::FirewallEnforcementStatus;
    // In the fourth case the controller reports an active service, yet this copy may not activate
    // it and nothing is enforced. It differs from the last case in that permission, so the status
    // alone must not be taken as proof of blocking.
    const FilterState filters[] = {
        {"service absent", Status::monitoringOnly(), true, false},
        {"service not approved", Status::needsHelperUpgrade(), true, false},
        {"service failed", Status::error("Unit quorvel-filter.service not found."), true, false},
        {"build-tree program", Status::activeHelperDaemon(), false, false},
        {"service enforcing", Status::activeHelperDaemon(), true, true},
    };
    const auto& presets = allCases<QuickPresetMode>();
    for (const FilterState& filter : filters) {
        const bool enforcing = filter.enforcing;
        for (const bool filtering : {true, false}) {
            for (const QuickPresetMode preset : presets) {
                for (const auto mode : {BlockedNotificationMode::playSound, BlockedNotificationMode::sayAppName,
                                        BlockedNotificationMode::showNotification}) {
                    // Names the combination in each failure message; without it, a failure inside
                    // four loops could not be placed.
                    SCOPED_TRACE(testing::Message() << filter.name << ", filtering " << filtering << ", "
                                                    << stringValue(preset) << ", " << stringValue(mode));
                    const Outcome out = tick(filter, filtering, preset, mode);
                    // Presets that switch filtering on do so whatever the switch said; Bypass allows.
                    const bool on = filtering || preset == QuickPresetMode::deepWork ||
                                    preset == QuickPresetMode::ultraLowData || preset == QuickPresetMode::blockAll;
                    const bool blockedByPolicy = preset != QuickPresetMode::allowAllBypass;
                    // All three must hold. With an enforcing filter and the switch off, deepWork
                    // still gives true because it turns filtering on, while normal gives false.
                    const bool blocked = enforcing && on && blockedByPolicy;

                    EXPECT_EQ(out.signalled(), blocked);
                    EXPECT_EQ(out.flashes, blocked ? 1 : 0);
                    EXPECT_EQ(out.count, blocked ? 1 : 0);
                    EXPECT_EQ(out.marked, blocked);
                    EXPECT_EQ(out.dot, blocked);
                    if (blocked && mode == BlockedNotificationMode::showNotification) {
                        EXPECT_EQ(out.notices, std::vector<std::string>{"Blocked: wget"});
                    }
                    // Its speed is red only while it is really stopped; otherwise it says it passes.
                    if (!blockedByPolicy) {
                        // Under Bypass the traffic passes because the user chose so, so the row
                        // shows a plain live speed.
                        EXPECT_EQ(out.subline, SublineStyle::liveSpeed);
                    } else {
                        EXPECT_EQ(out.subline, enforcing ? SublineStyle::blockedSpeed : SublineStyle::unenforcedSpeed);
                        EXPECT_EQ(out.note.empty(), enforcing);
                    }

                    // While on, the popover says why nothing is blocked, or says nothing.
                    if (on && !enforcing) {
                        // Asks first whether there is a banner, so a missing one is reported as a
                        // failure instead of being read.
                        EXPECT_TRUE(out.banner && out.banner->starts_with("Nothing is blocked"))
                            << out.banner.value_or("none");
                    } else if (on) {
                        EXPECT_EQ(out.banner, std::nullopt);
                    }

                    if (preset == QuickPresetMode::normal) {
                        EXPECT_EQ(out.presetLine, std::nullopt);
                    } else if (preset == QuickPresetMode::allowAllBypass) {
                        // Expected in the same form for each filter state, because letting
                        // everything through does not depend on a working filter.
                        EXPECT_TRUE(out.presetLine && out.presetLine->starts_with("Bypass ("));
                    } else if (enforcing) {
                        EXPECT_TRUE(out.presetLine && out.presetLine->find("not active") == std::string::npos);
                    } else {
                        // The line has to name the inactive filter, and the next check lets the
                        // word "blocked" appear only together with "nothing is blocked". A line
                        // such as "Low Data - filter not active, nothing is blocked" meets both.
                        EXPECT_TRUE(out.presetLine && out.presetLine->find("filter not active") != std::string::npos)
                            << out.presetLine.value_or("none");
                        EXPECT_TRUE(out.presetLine->find("blocked") == std::string::npos ||
                                    out.presetLine->find("nothing is blocked") != std::string::npos)
                            << *out.presetLine;
                    }
                }
            }
        }
    }
}

// Pins the exact wording. The numbers 25 and 15 are the minutes shown for Focus and Bypass, and
// the optional text is the time left, absent for presets without a countdown. The last argument
// says whether the filter enforces: with true, Block All may claim that traffic is blocked, and
// with false it must not.
TEST(HonestyRuleTest, PresetLinesSayTheFilterIsNotActive) {
    using P = PopoverPresentation;
    EXPECT_EQ(P::presetLineFor(QuickPresetMode::blockAll, std::nullopt, 25, 15, false)->text,
              "Block All - filter not active, nothing is blocked");
    EXPECT_EQ(P::presetLineFor(QuickPresetMode::ultraLowData, std::nullopt, 25, 15, false)->text,
              "Low Data - filter not active, nothing is blocked");
    EXPECT_EQ(P::presetLineFor(QuickPresetMode::deepWork, "12:05", 25, 15, false)->text,
              "Focus (25m) - 12:05 - filter not active");
    EXPECT_EQ(P::presetLineFor(QuickPresetMode::allowAllBypass, "3:00", 25, 15, false)->text,
              "Bypass (15m) - 3:00 remaining");
    EXPECT_EQ(P::presetLineFor(QuickPresetMode::blockAll, std::nullopt, 25, 15, true)->text,
              "Block All active - All external internet traffic blocked");
}

}  // namespace
}  // namespace quorvel::shell
