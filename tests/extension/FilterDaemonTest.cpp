/*
 * Checks how the daemon's command line and configuration text are read, and how the daemon turns
 * configuration changes into starts and stops of a provider. Both parsers return a variant whose
 * string alternative stands for a refusal, so the tests look at which alternative came back. The
 * daemon reads its configuration through one callback and hands its exit code to another, so a
 * test can change the text between reloads and see the code without the process ending.
 */
#include <gtest/gtest.h>

#include "extension/FilterDaemon.h"

namespace quorvel::extension {
namespace {

TEST(DaemonOptions, DefaultsAreTheInstalledPaths) {
    // std::get throws if parsing gave an error string instead, which fails the test.
    const auto options = std::get<DaemonOptions>(parseDaemonOptions({}));
    EXPECT_EQ(options.socketPath, "/run/quorvel/Q4N7XB2LT8.com.tarnwyk.Quorvel.FilterExtension");
    EXPECT_EQ(options.configurationPath, "/etc/quorvel/filter.json");
    EXPECT_EQ(options.applicationPath, "/opt/Quorvel/bin/quorvel");

    // The mark is written in hexadecimal with its prefix, so 0xf0 has to come out as 240.
    const auto custom = std::get<DaemonOptions>(parseDaemonOptions(
        {"--socket", "/tmp/s", "--config", "/tmp/c.json", "--app", "/tmp/app", "--queue", "12", "--mark", "0xf0"}));
    EXPECT_EQ(custom.socketPath, "/tmp/s");
    EXPECT_EQ(custom.configurationPath, "/tmp/c.json");
    EXPECT_EQ(custom.applicationPath, "/tmp/app");
    EXPECT_EQ(custom.queueNumber, 12);
    EXPECT_EQ(custom.markMask, 0xf0u);
    EXPECT_EQ(options.attributionCgroup, "");  // the hierarchy's root

    // The word none yields no value at all, while an absolute path is kept unchanged.
    for (const auto& [value, expected] : {std::pair<std::string, std::optional<std::string>>{"none", std::nullopt},
                                          std::pair<std::string, std::optional<std::string>>{"/sys/fs/cgroup/a", "/sys/fs/cgroup/a"}}) {
        EXPECT_EQ(std::get<DaemonOptions>(parseDaemonOptions({"--attribution", value})).attributionCgroup, expected);
    }
}

TEST(DaemonOptions, BadOptionsAreRefused) {
    // A missing value, a relative path, an unknown option and trailing characters after a number
    // are all refused. 65536 is one more than a 16-bit queue number can hold, and a mark of 0 is
    // refused although it is a well-formed number.
    const std::vector<std::vector<std::string>> cases{
        {"--socket"}, {"--socket", "relative"}, {"--queue", "65536"}, {"--queue", "-1"}, {"--queue", "7x"},
        {"--mark", "0"}, {"--mark", "zz"}, {"--verbose", "1"}, {"--attribution", "cgroup"},
    };
    for (const auto& args : cases) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parseDaemonOptions(args))) << args[0];
    }
}

// Keeps two outcomes apart: a well-formed configuration that is off, or names no provider or
// another one, gives false, while malformed input gives an error string.
TEST(FilterConfiguration, OnlyAnEnabledConfigurationNamingThisFilterStartsIt) {
    const std::string provider = R"("providerConfiguration":{"filterDataProviderBundleIdentifier":"com.tarnwyk.Quorvel.FilterExtension","filterSockets":true})";
    EXPECT_EQ(filterEnabledIn("{\"enabled\":true," + provider + "}"), (std::variant<bool, std::string>(true)));
    EXPECT_EQ(filterEnabledIn("{\"enabled\":false," + provider + "}"), (std::variant<bool, std::string>(false)));
    EXPECT_EQ(filterEnabledIn(R"({"enabled":true})"), (std::variant<bool, std::string>(false)));
    EXPECT_EQ(filterEnabledIn(R"({"enabled":true,"providerConfiguration":{"filterDataProviderBundleIdentifier":"x"}})"),
              (std::variant<bool, std::string>(false)));
    // Types are strict: the number 1 does not pass for a boolean, nor an array for an object.
    for (const char* bad : {"", "[]", R"({"enabled":1})", R"({"enabled":true,"providerConfiguration":[]})"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(filterEnabledIn(bad))) << bad;
    }
}

// Runs each completion before returning, so the daemon's state is settled once reload or terminate
// returns.
struct RecordingProvider : flowfilter::FlowFilterProvider {
    std::vector<std::string> calls;
    std::optional<std::string> startError;
    void startFilter(flowfilter::ErrorCompletion done) override {
        calls.push_back("start");
        done(startError);
    }
    void stopFilter(int reason, std::function<void()> done) override {
        calls.push_back("stop " + std::to_string(reason));
        // A stop may come without a completion, and calling an empty std::function would throw.
        if (done) done();
    }
    flowfilter::NewFlowVerdict handleNewFlow(const flowfilter::NewFlow&) override { return {}; }
    flowfilter::DataVerdict handleInboundData(flowfilter::FlowId, std::int64_t, std::int64_t,
                                              std::span<const std::uint8_t>) override {
        return {};
    }
    flowfilter::DataVerdict handleOutboundData(flowfilter::FlowId, std::int64_t, std::int64_t,
                                               std::span<const std::uint8_t>) override {
        return {};
    }
    flowfilter::DataVerdict handleInboundDataComplete(flowfilter::FlowId) override { return {}; }
    flowfilter::DataVerdict handleOutboundDataComplete(flowfilter::FlowId) override { return {}; }
};

TEST(FilterDaemon, FollowsTheConfigurationAndStopsOnTerminate) {
    const std::string on =
        R"({"enabled":true,"providerConfiguration":{"filterDataProviderBundleIdentifier":"com.tarnwyk.Quorvel.FilterExtension"}})";
    const std::string off = R"({"enabled":false})";
    RecordingProvider provider;
    log::CapturingLogger logger;
    std::optional<std::string> file;
    std::vector<int> exits;
    // The configuration callback captures the variable by reference, so each assignment to it
    // below is what the next reload reads.
    FilterDaemon daemon(provider, logger, [&] { return file; }, [&](int code) { exits.push_back(code); });

    daemon.reload();  // no file: nothing runs
    file = on;
    daemon.reload();
    daemon.reload();  // already running
    file = off;
    daemon.reload();
    file = on;
    daemon.reload();
    file.reset();
    daemon.reload();
    // The filter is already stopped when the unreadable text arrives, so this step adds no
    // provider call.
    file = "{broken";
    daemon.reload();
    file = on;
    daemon.reload();
    daemon.terminate();
    // The stop reason tells the cases apart: 9 when the configuration turns the filter off, 10
    // when the file is gone, 1 on terminate. The second reload with an unchanged configuration
    // adds no second start.
    EXPECT_EQ(provider.calls, (std::vector<std::string>{"start", "stop 9", "start", "stop 10", "start", "stop 1"}));
    EXPECT_EQ(exits, std::vector<int>{0});
    ASSERT_EQ(logger.lines().size(), 1u);
    EXPECT_EQ(logger.lines()[0].level, log::Level::error);
}

// The parser gives a plain false for these texts, the same as for a filter switched off. The
// daemon has to tell them apart, because an enabled filter that does not run needs an explanation
// in the log.
TEST(FilterDaemon, EnabledConfigurationForNoOrAnotherProviderSaysWhyItStaysOff) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"enabled":true})", "names no filter provider"},
        {R"({"enabled":true,"providerConfiguration":{"filterSockets":true}})", "names no filter provider"},
        {R"({"enabled":true,"providerConfiguration":{"filterDataProviderBundleIdentifier":"x"}})",
         "names another filter provider"},
    };
    for (const auto& [configuration, why] : cases) {
        RecordingProvider provider;
        log::CapturingLogger logger;
        FilterDaemon daemon(provider, logger, [&text = configuration] { return std::optional(text); }, [](int) {});
        daemon.reload();
        EXPECT_TRUE(provider.calls.empty()) << configuration;
        // Comparing the whole list also proves that nothing else was logged.
        EXPECT_EQ(logger.lines(), (std::vector<log::CapturingLogger::Line>{
                                      {log::Level::error,
                                       "Quorvel filter configuration is enabled but " + why + "; the filter stays off"}}))
            << configuration;
    }
}

// A provider that reports an error from its start leaves the daemon not running and makes it ask
// for exit code 1, in contrast to the 0 of an orderly terminate.
TEST(FilterDaemon, FailedStartEndsTheProgramWithAnError) {
    RecordingProvider provider;
    provider.startError = "no netfilter";
    log::CapturingLogger logger;
    std::vector<int> exits;
    FilterDaemon daemon(
        provider, logger,
        [] {
            return std::optional<std::string>(
                R"({"enabled":true,"providerConfiguration":{"filterDataProviderBundleIdentifier":"com.tarnwyk.Quorvel.FilterExtension"}})");
        },
        [&](int code) { exits.push_back(code); });
    daemon.reload();
    EXPECT_EQ(exits, std::vector<int>{1});
    EXPECT_FALSE(daemon.isRunning());
}

}  // namespace
}  // namespace quorvel::extension
