// quorvel-nettop: prints the per-process byte counters the application reads, for checking them by
// hand: the filter service's when it answers, else this program's own count of TCP from the
// kernel's socket counters; each sample says which.

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "main/engines/ServiceTrafficSource.h"
#include "main/engines/TrafficSources.h"
#include "platform/xpc/IoThread.h"
#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/SocketConnection.h"
#include "shared/ExecutableIdentity.h"
#include "shared/FilterIdentifiers.h"

namespace {

using quorvel::engines::CounterReading;
using quorvel::engines::CounterSource;

// The usage text and the error message in main() spell this bound out as 86400, so all three have
// to change together.
constexpr double kLongestInterval = 86400;

// Goes to stdout with exit code 0 when asked for by --help, and to stderr with exit code 2 when an
// argument is not understood.
void usage(std::FILE* to) {
    std::fputs("usage: quorvel-nettop [--interval SECONDS] [--count N] [--long] [--socket PATH]\n"
               "Prints cumulative bytes in and out per process as Quorvel reads them, once, or every\n"
               "SECONDS seconds N times (N 0: until interrupted; the default with --interval). Each\n"
               "sample starts with a line saying whose counters follow: the filter service's, when it\n"
               "answers, else this program's own count of TCP.\n"
               "  --interval SECONDS  more than 0, at most 86400\n"
               "  --long              one line per process with its pid, start time, bytes in and out,\n"
               "                      name and executable path, separated by tabs\n"
               "  --socket PATH       the filter service's socket (default: the installed service's)\n",
               to);
}

// Accepts the text only if the whole of it is one number of zero or more: "5" passes, while "5s",
// "-1" and an empty string fail. The value may already be overwritten when this returns false, so
// a caller must not go on using it then.
template <typename Number>
bool parse(const char* text, Number& value) {
    const std::string_view s(text);
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return false;
    if constexpr (std::is_floating_point_v<Number>) {
        // from_chars reads "inf" and "nan" as floating-point numbers, so they have to be turned
        // away here.
        if (!std::isfinite(value)) return false;
    }
    return value >= 0;
}

// A name or path as it may stand in a line: no separator, no line break, valid UTF-8.
std::string safe(std::string_view text) {
    std::string out = quorvel::identity::validUtf8(text);
    for (char& c : out) {
        // Where char is signed, bytes from 0x80 up would compare as negative and every non-ASCII
        // letter would become underscores. Replacing single bytes cannot split a character,
        // because UTF-8 uses bytes below 0x80 for ASCII alone.
        const auto byte = static_cast<unsigned char>(c);
        if (c == ',' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    // The dash keeps a column from being empty.
    return out.empty() ? "-" : out;
}

// Both forms start with a header row that has as many separators as the rows below it. In the
// short form a process named "a,b" with pid 12, 5 bytes in and 7 out becomes "a_b.12,5,7,"; a name
// may contain dots itself, so the pid is what follows the last one.
std::string render(const CounterReading& reading, bool longForm) {
    std::string text = longForm ? "pid\tstart_time\tbytes_in\tbytes_out\tname\tpath\n" : ",bytes_in,bytes_out,\n";
    for (const auto& p : reading.processes) {
        if (longForm) {
            text += std::to_string(p.pid) + '\t' + std::to_string(p.startTime) + '\t' + std::to_string(p.bytesIn) +
                    '\t' + std::to_string(p.bytesOut) + '\t' + safe(p.name) + '\t' + safe(p.executablePath) + '\n';
        } else {
            text += safe(p.name) + '.' + std::to_string(p.pid) + ',' + std::to_string(p.bytesIn) + ',' +
                    std::to_string(p.bytesOut) + ",\n";
        }
    }
    return text;
}

// The filter socket, connected again after the service closed it.
class ServiceConnection {
public:
    explicit ServiceConnection(std::string path) : path_(std::move(path)) {}
    std::shared_ptr<quorvel::xpc::Connection> get() {
        std::lock_guard guard(state_->lock);
        if (!state_->connection) {
            auto made = quorvel::xpc::SocketConnection::client(io_.loop(), path_, quorvel::xpc::serverUidCheck(0));
            // Calls from the other side are ignored: the reply callback is never used.
            made->setExportedHandler([](const std::string&, const quorvel::xpc::Json&, std::function<void(quorvel::xpc::Json)>) {});
            // The weak pointer avoids a cycle, since the state owns the connection that is given
            // this handler. If the handler runs on another thread while get() is still working, it
            // waits for the lock, so the reset comes after the connection was stored and the next
            // get() makes a new one.
            made->setInvalidationHandler([state = std::weak_ptr<State>(state_)] {
                if (const auto s = state.lock()) {
                    std::lock_guard guard(s->lock);
                    s->connection.reset();
                }
            });
            // Both handlers are set before the connection is started.
            made->resume();
            state_->connection = made;
        }
        return state_->connection;
    }

private:
    struct State {
        std::mutex lock;
        std::shared_ptr<quorvel::xpc::Connection> connection;
    };
    std::string path_;
    // Declared before state_ and so destroyed after it: the reference to the connection is dropped
    // while the loop it was made with still exists.
    quorvel::xpc::IoThread io_{"quorvel-nettop"};
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

int main(int argc, char** argv) {
    double interval = 0;
    // Stands for "not given"; parse() refuses negative numbers, so the command line cannot produce
    // it.
    long count = -1;
    bool longForm = false;
    std::string socketPath(quorvel::kQuorvelSocketPath);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--long") {
            longForm = true;
        } else if (arg == "--interval" && hasValue && parse(argv[i + 1], interval)) {
            ++i;
            // parse() lets 0 through, but here 0 means that no interval was given.
            if (interval <= 0 || interval > kLongestInterval) {
                std::fputs("quorvel-nettop: --interval must be more than 0 and at most 86400 seconds\n", stderr);
                return 2;
            }
        } else if (arg == "--count" && hasValue && parse(argv[i + 1], count)) {
            ++i;
        } else if (arg == "--socket" && hasValue && argv[i + 1][0] != '\0') {
            socketPath = argv[++i];
        } else {
            usage(stderr);
            return 2;
        }
    }
    // With --interval 5 alone the count becomes 0, which is endless; with neither option it is 1.
    // A lone --count 3 is refused below, as there would be no pause between samples.
    if (count < 0) count = interval > 0 ? 0 : 1;
    if (count != 1 && interval <= 0) {
        std::fputs("quorvel-nettop: --count other than 1 needs --interval\n", stderr);
        return 2;
    }

    quorvel::engines::SocketCounterSource own;
    ServiceConnection connection(socketPath);
    // Takes a function instead of a connection, so that a closed one can be replaced between
    // samples. The lambda refers to the local object, which therefore has to be declared first.
    quorvel::engines::FilterTrafficCounters service([&connection] { return connection.get(); });
    quorvel::engines::ServiceTrafficSource source(service, own, quorvel::dispatch::SystemClock::shared());
    if (!own.hearsCloses())
        std::fputs("quorvel-nettop: the kernel's close messages are not available; sockets closed between "
                   "samples count only what was last seen of them\n",
                   stderr);
    for (long n = 0; count == 0 || n < count; ++n) {
        // Sleeps between samples only: --interval 5 --count 3 pauses twice, 10 seconds in all,
        // plus the time the sampling takes.
        if (n > 0) std::this_thread::sleep_for(std::chrono::duration<double>(interval));
        const auto sample = source.sample();
        if (sample.readings.empty()) {
            std::fputs("quorvel-nettop: the kernel's socket counters cannot be read\n", stderr);
            return 1;
        }
        // The first reading is the one the application prefers.
        const CounterReading& reading = sample.readings.front();
        std::string text = reading.source == CounterSource::service
                               ? "# counted by the filter service\n"
                               : "# counted by this program, TCP only (" + source.whyNotService() + ")\n";
        text += render(reading, longForm);
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Output to a pipe or file is normally held back in a buffer; flushing lets a reader see
        // each sample before the next pause.
        std::fflush(stdout);
    }
    return 0;
}
