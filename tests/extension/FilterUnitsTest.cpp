#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/nfqueue/NetfilterRules.h"
#include "tests/support/MachineProbes.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempFolder.h"

// The filter's systemd units and polkit rules, checked by the programs that read them: systemd's
// own parser and exposure score, and the rules run against a stand-in for polkit's JavaScript.
namespace quorvel::extension {
namespace {

using nfqueue::runTool;

std::string sourceFile(const std::string& relative) {
    return test::sourcePath(relative);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool installed(const char* program) { return ::access(program, X_OK) == 0; }

constexpr const char* kAnalyze = "/usr/bin/systemd-analyze";
constexpr const char* kUnits[] = {"quorvel-filter.service", "quorvel-filter-config@.service"};

// The units as shipped, in `folder`, with their programs moved from the installed bundle to stand-ins
// there, so systemd's checks find every command they name.
void copyUnits(const test::TempFolder& folder) {
    ::mkdir(folder.file("libexec").c_str(), 0755);
    for (const char* program : {"quorvel-filter", "quorvel-filter-config"}) {
        const std::string path = folder.file("libexec/") + program;
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), 0755);
    }
    for (const char* unit : kUnits) {
        const std::string text = std::regex_replace(readFile(sourceFile(std::string("resources/") + unit)),
                                                    std::regex("/opt/Quorvel/libexec/"), folder.file("libexec/"));
        std::ofstream(folder.file(unit)) << text;
    }
}

TEST(FilterUnits, SystemdReadsThemWithoutAWarning) {
    if (!installed(kAnalyze)) GTEST_SKIP() << "systemd-analyze is not installed";
    test::TempFolder folder;
    copyUnits(folder);
    // verify exits 0 on unknown keys and unparsable values too; anything it prints is a fault.
    const auto r = runTool({kAnalyze, "verify", "--man=no", folder.file(kUnits[0]), folder.file(kUnits[1])}, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output + r.errors, "");
}

// The exposure systemd rates each unit at: printed for the record, and failing when a change makes
// either unit more exposed than it is now.
TEST(FilterUnits, ExposureStaysAtMostWhereItIs) {
    if (!installed(kAnalyze)) GTEST_SKIP() << "systemd-analyze is not installed";
    test::TempFolder folder;
    copyUnits(folder);
    const struct {
        const char* unit;
        double limit;
    } cases[] = {
        {"quorvel-filter.service", 3.0},
        {"quorvel-filter-config@disable.service", 0.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        // The offline analysis reads units from the working folder, so a shell changes into it.
        const auto r = runTool({"/bin/sh", "-c", "cd \"$1\" && exec " + std::string(kAnalyze) +
                                                     " security --offline=true --no-pager \"$2\"",
                                "sh", folder.path(), c.unit},
                               {});
        std::smatch score;
        const std::string text = r.output;
        ASSERT_TRUE(std::regex_search(text, score, std::regex("Overall exposure level for [^:]+: ([0-9.]+)")))
            << r.output << r.errors;
        std::cout << "exposure of " << c.unit << ": " << score[1] << "\n";
        EXPECT_LE(std::stod(score[1]), c.limit) << text;
    }
}

// polkit's rules as its daemon runs them: each rule in turn, the first answer wins.
constexpr const char* kPolkitStandIn = R"JS(
const fs = require("fs");
const vm = require("vm");
const rules = [];
const polkit = {
  Result: { NO: "no", YES: "yes", AUTH_SELF: "auth_self", AUTH_SELF_KEEP: "auth_self_keep",
            AUTH_ADMIN: "auth_admin", AUTH_ADMIN_KEEP: "auth_admin_keep", NOT_HANDLED: null },
  addRule: (rule) => rules.push(rule),
  addAdminRule: () => {},
  log: () => {},
  spawn: () => { throw new Error("rules must not spawn programs"); },
};
vm.runInNewContext(fs.readFileSync(process.argv[1], "utf8"), { polkit });
for (const line of fs.readFileSync(0, "utf8").split("\n").filter((l) => l)) {
  const [id, unit, verb, user, local, active] = line.split(" ");
  const details = {};
  if (unit !== "-") details.unit = unit;
  if (verb !== "-") details.verb = verb;
  const action = { id, lookup: (key) => details[key] };
  const subject = { user, local: local === "local", active: active === "active", pid: 4242, session: "3",
                    seat: "seat0", groups: [user, "sudo"], isInGroup: (g) => g === user || g === "sudo",
                    isInNetGroup: () => false };
  let answer = null;
  for (const rule of rules) {
    const r = rule(action, subject);
    if (r !== undefined && r !== null) { answer = r; break; }
  }
  console.log(answer === null ? "default" : answer);
}
)JS";

TEST(FilterPolkitRules, OurUnitsAskEveryTimeAndOtherUnitsKeepTheirDefaults) {
    const char* node = installed("/usr/bin/node")     ? "/usr/bin/node"
                       : installed("/usr/bin/nodejs") ? "/usr/bin/nodejs"
                                                      : nullptr;
    if (!node) GTEST_SKIP() << "node is not installed";
    const std::string units = "org.freedesktop.systemd1.manage-units";
    const struct {
        std::string action, unit, verb, subject, answer;
    } cases[] = {
        // Switching the filter off, by whoever asks and from wherever.
        {units, "quorvel-filter-config@disable.service", "start", "alice local active", "auth_admin"},
        {units, "quorvel-filter-config@remove.service", "start", "alice local active", "auth_admin"},
        {units, "quorvel-filter-config@disable.service", "restart", "alice local inactive", "auth_admin"},
        {units, "quorvel-filter.service", "stop", "alice local active", "auth_admin"},
        {units, "quorvel-filter.service", "kill", "bob remote inactive", "auth_admin"},
        {units, "quorvel-filter.service", "freeze", "alice local active", "auth_admin"},
        // Switching it on asks too, so its password is not remembered for switching it off.
        {units, "quorvel-filter.service", "start", "alice local active", "auth_admin"},
        {units, "quorvel-filter-config@enable.service", "start", "alice local active", "auth_admin"},
        // Everything else is not ours to answer.
        {units, "bluetooth.service", "stop", "alice local active", "default"},
        {units, "quorvel-filter2.service", "stop", "alice local active", "default"},
        {units, "my-quorvel-filter-config@disable.service", "start", "alice local active", "default"},
        {units, "-", "-", "alice local active", "default"},
        {"org.freedesktop.systemd1.manage-unit-files", "-", "-", "alice local active", "default"},
        {"org.freedesktop.login1.reboot", "quorvel-filter.service", "stop", "alice local active", "default"},
    };
    std::string input, expected;
    for (const auto& c : cases) {
        input += c.action + " " + c.unit + " " + c.verb + " " + c.subject + "\n";
        expected += c.answer + "\n";
    }
    const auto r = runTool({node, "-e", kPolkitStandIn, sourceFile("resources/10-quorvel-filter.rules")}, input);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, expected) << "cases, in order:\n" << input;
}

// The rules in polkit's own daemon, on a message bus and in a mount namespace of the test's own
// (only our rules and one below them that remembers every password are in place): our units ask
// without remembering, whatever the rules after ours say, and other units get what those say.
constexpr const char* kRealPolkit = R"SH(
set -u
dir=$1
mount -t tmpfs tmpfs /etc/polkit-1/rules.d && mount -t tmpfs tmpfs /usr/share/polkit-1/rules.d || exit 3
cp "$2" /etc/polkit-1/rules.d/
cat > /usr/share/polkit-1/rules.d/90-remember.rules <<'EOF'
polkit.addRule(function (action, subject) {
    if (action.id == "org.freedesktop.systemd1.manage-units") return polkit.Result.AUTH_ADMIN_KEEP;
});
EOF
cat > "$dir/bus.conf" <<EOF
<busconfig><type>system</type><listen>unix:path=$dir/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>
EOF
dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid >"$dir/bus.pid" || exit 3
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/bus
/usr/lib/polkit-1/polkitd --no-debug >"$dir/polkitd.log" 2>&1 &
pk=$!
setpriv --reuid 65534 --regid 65534 --clear-groups sleep 60 &
subject=$!
stop() {
    kill $subject $pk
    wait $subject $pk
    bus=$(cat "$dir/bus.pid")
    kill $bus
    # The bus removes its socket on its way out: the test's folder is not done with until then.
    for _ in $(seq 100); do kill -0 $bus 2>/dev/null || break; sleep 0.05; done
}
trap stop EXIT
check() {
    pkcheck --action-id org.freedesktop.systemd1.manage-units --process $subject --detail unit $1 --detail verb $2 2>&1
}
# pkcheck fails with 127 until polkitd owns its name on the bus.
tries=0
while check probe.service start >/dev/null; [ $? -eq 127 ] && [ $tries -lt 100 ]; do
    tries=$((tries + 1))
    sleep 0.1
done
while read -r unit verb; do
    out=$(check $unit $verb)
    case "$out" in
    *retains_authorization_after_challenge=1*) echo "$unit $verb remembers" ;;
    *"requires authentication"*) echo "$unit $verb asks" ;;
    *) echo "$unit $verb: $out" ;;
    esac
done
)SH";

TEST(FilterPolkitRules, PolkitsOwnDaemonAsksEveryTimeForOurUnits) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    for (const char* program :
         {"/usr/lib/polkit-1/polkitd", "/usr/bin/pkcheck", "/usr/bin/dbus-daemon", "/usr/bin/unshare"}) {
        if (!installed(program)) GTEST_SKIP() << program << " is not installed";
    }
    if (auto problem = test::MachineProbes::privateMountsProblem()) GTEST_SKIP() << *problem;
    test::TempFolder folder;
    const auto r = runTool({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", kRealPolkit,
                            "sh", folder.path(), sourceFile("resources/10-quorvel-filter.rules")},
                           "quorvel-filter.service stop\nquorvel-filter.service start\n"
                           "quorvel-filter-config@disable.service start\nquorvel-filter-config@remove.service start\n"
                           "bluetooth.service stop\n");
    if (r.status == 3) GTEST_SKIP() << "cannot set up polkit's daemon here: " << r.errors;
    EXPECT_EQ(r.output,
              "quorvel-filter.service stop asks\nquorvel-filter.service start asks\n"
              "quorvel-filter-config@disable.service start asks\nquorvel-filter-config@remove.service start asks\n"
              "bluetooth.service stop remembers\n")
        << r.errors << readFile(folder.file("polkitd.log"));
}

}  // namespace
}  // namespace quorvel::extension
