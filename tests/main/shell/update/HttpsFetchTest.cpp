// Real HTTPS exchanges with a local server whose certificate this test made: the feed is fetched
// only over a verified connection, and every way a server can fail reaches the checker as the
// kind of failure it is.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "TlsTestServer.h"
#include "UpdateFakes.h"
#include "main/shell/update/UpdateChecker.h"
#include "main/shell/update/QtFeedFetcher.h"
#include "tests/main/shell/support/QtWait.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

// The certificate is shared by the whole suite, because making it starts an openssl process, while
// each test gets a server of its own with counters at zero and a fresh port.
class HttpsFetchTest : public testing::Test {
protected:
    // The folder has to exist first, since openssl writes its two files there. The certificate and
    // key are then held in memory, so later tests do not read the files again.
    static void SetUpTestSuite() {
        folder_ = new QTemporaryDir;
        certificate_ = new test::TestCertificate(test::TestCertificate::make(folder_->path()));
    }
    static void TearDownTestSuite() {
        delete certificate_;
        delete folder_;
    }
    void SetUp() override {
        // A null certificate or key means that openssl could not do its work here. Skipping in
        // SetUp also keeps the test body from running, so a machine without openssl reports skips
        // and not failures.
        if (certificate_->certificate.isNull() || certificate_->key.isNull()) GTEST_SKIP() << "openssl made no certificate";
        server = std::make_unique<test::TlsTestServer>(*certificate_);
        ASSERT_TRUE(server->isListening());
    }

    /// The fetcher's answer for `path` on the test server, trusting the test's certificate or not.
    FeedResponse fetch(const std::string& address, bool trusted = true, int timeoutMs = 12000) {
        // The default transfer time-out of 12000 ms is shorter than the wait of 15 below, so a
        // stalled server shows up as the fetcher's own time-out and not as "no answer".
        QtFeedFetcher::Options options{.transferTimeoutMs = timeoutMs, .maxBodyBytes = 64 * 1024, .caCertificates = {}};
        if (trusted) options.caCertificates = QList<QSslCertificate>{certificate_->certificate};
        QtFeedFetcher fetcher(options);
        std::optional<FeedResponse> response;
        fetcher.fetch(address, [&](FeedResponse r) { response = std::move(r); });
        // The answer must come later, from the event loop. A caller may therefore finish its own
        // bookkeeping after fetch() returns without being re-entered by the callback.
        EXPECT_FALSE(response) << "answered from inside fetch";
        EXPECT_TRUE(test::processEventsUntil([&] { return response.has_value(); }, 15));
        // The substitute response lets the calling test go on to its own expectations when nothing
        // arrived, instead of reading an empty optional.
        return response.value_or(FeedResponse::failed("no answer"));
    }
    std::string at(const char* path) const { return "https://" + server->hostAndPort().toStdString() + path; }

    static inline QTemporaryDir* folder_ = nullptr;
    static inline test::TestCertificate* certificate_ = nullptr;
    std::unique_ptr<test::TlsTestServer> server;
};

TEST_F(HttpsFetchTest, ATrustedServerDeliversTheFeed) {
    const QByteArray feed = R"({"quorvel": {"version": "2.3.0", "build": 240, "download_url": "https://e.org/d",
                                "release_notes_url": "https://e.org/n", "summary": "s"}})";
    server->route = [&](const QByteArray& path) {
        return path == "/version.json" ? test::TlsTestServer::Answer{200, feed} : test::TlsTestServer::Answer{404, {}};
    };
    const FeedResponse response = fetch(at("/version.json"));
    // The streamed text is evaluated only if the expectation fails, which is just when there is an
    // error to dereference.
    EXPECT_FALSE(response.transportError) << *response.transportError;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, feed.toStdString());
    EXPECT_TRUE(UpdateFeed::decode(response.body));
}

// The handshake has to fail before any HTTP is sent: status stays 0 because no response was read,
// and the server's request count stays 0 although a connection may have been accepted.
TEST_F(HttpsFetchTest, AnUntrustedCertificateIsAFailureNotAFallback) {
    server->route = [](const QByteArray&) { return test::TlsTestServer::Answer{200, "{}"}; };
    const FeedResponse response = fetch(at("/version.json"), /*trusted=*/false);
    ASSERT_TRUE(response.transportError);
    EXPECT_EQ(response.status, 0);
    EXPECT_NE(response.transportError->find("SSL"), std::string::npos) << *response.transportError;
    EXPECT_EQ(server->requestCount, 0);  // no request went over the unverified connection
}

// The whole check over the network: a trusted server's feed gives the user an answer and counts
// as a check; the same server untrusted gives "Could not reach" and does not.
TEST_F(HttpsFetchTest, AUserCheckAgainstTheServerTrustedAndNot) {
    server->route = [](const QByteArray& path) {
        return path == "/version.json" ? test::TlsTestServer::Answer{200, R"({"quorvel": {"version": "2.3.0",
            "build": 240, "download_url": "https://e.org/d", "release_notes_url": "https://e.org/n", "summary": "s"}})"}
                                       : test::TlsTestServer::Answer{404, {}};
    };
    // Fetcher, fakes and checker are made anew for each pass, so the date recorded in the trusted
    // pass cannot satisfy or spoil the expectations of the untrusted one.
    for (bool trusted : {true, false}) {
        QtFeedFetcher fetcher({.transferTimeoutMs = 12000,
                               .maxBodyBytes = 64 * 1024,
                               .caCertificates = trusted ? std::optional(QList{certificate_->certificate})
                                                         : std::optional<QList<QSslCertificate>>()});
        test::VirtualTime time;
        MemoryDefaults defaults;
        ScriptedAlerts alerts;
        RecordingOpener opener;
        // Declared last and so destroyed first, while the fetcher and the fakes it was given still
        // exist.
        UpdateChecker checker({.main = time.makeQueue(),
                               .fetcher = fetcher,
                               .defaults = defaults,
                               .alerts = alerts,
                               .links = opener,
                               .updateHost = server->hostAndPort().toStdString(),
                               .running = {"2.3.0", "240"}});
        checker.checkForUpdates(true);
        // Two loops have to turn here: Qt's event loop brings the network answer, and the virtual
        // queue runs what the checker posts in response. Draining inside the condition repeats
        // until some work has run.
        ASSERT_TRUE(test::processEventsUntil([&] { return time.drain() > 0; }, 15));
        ASSERT_EQ(alerts.shown.size(), 1u);
        if (trusted) {
            EXPECT_EQ(alerts.shown[0].messageText, "You're Up to Date!");
            EXPECT_TRUE(defaults.lastCheck);
        } else {
            EXPECT_EQ(alerts.shown[0].messageText, "Unable to Check for Updates");
            // Only the beginning is compared, because the rest of the error description comes from
            // the TLS library and can differ between systems.
            EXPECT_TRUE(alerts.shown[0].informativeText.starts_with("Could not reach " +
                                                                    server->hostAndPort().toStdString() + " (SSL"))
                << alerts.shown[0].informativeText;
            EXPECT_FALSE(defaults.lastCheck);
        }
    }
}

// The three addresses fail for different reasons: a plain http scheme, a local file, and https
// without a host. A connection count of 0 shows that they are refused before any socket reaches
// the server.
TEST_F(HttpsFetchTest, AnAddressThatIsNotHttpsIsNeverRequested) {
    for (const std::string& address : {"http://" + server->hostAndPort().toStdString() + "/version.json",
                                      std::string("file:///etc/hostname"), std::string("https:///version.json")}) {
        const FeedResponse response = fetch(address);
        ASSERT_TRUE(response.transportError) << address;
        EXPECT_EQ(*response.transportError, "the address is not an https address");
    }
    EXPECT_EQ(server->connectionCount, 0);
}

// A completed exchange is not a transport error whatever its status, so the fetcher passes the
// number on and leaves the judgement to the checker.
TEST_F(HttpsFetchTest, HttpErrorsAreAnswersWithTheirStatus) {
    for (int status : {404, 500, 304}) {
        server->route = [status](const QByteArray&) { return test::TlsTestServer::Answer{status, "{}"}; };
        const FeedResponse response = fetch(at("/version.json"));
        EXPECT_FALSE(response.transportError) << status;
        EXPECT_EQ(response.status, status);
    }
}

// The request count of 1 proves that the handshake succeeded and the request arrived, so the 300
// ms ran out while waiting for the answer and not while connecting.
TEST_F(HttpsFetchTest, AServerThatDoesNotAnswerTimesOut) {
    server->route = [](const QByteArray&) { return test::TlsTestServer::Answer{.status = 200, .body = {}, .sendLength = true, .silent = true}; };
    const FeedResponse response = fetch(at("/version.json"), true, /*timeoutMs=*/300);
    ASSERT_TRUE(response.transportError);
    EXPECT_EQ(*response.transportError, "The request timed out.");
    EXPECT_EQ(server->requestCount, 1);
}

// The body of 4 MiB is 64 times the limit of 65536 bytes. With a declared length the excess is
// known from the header; without one it shows only as bytes arrive. In both cases the partial body
// is dropped and the result is flagged as oversized, not as a transport error.
TEST_F(HttpsFetchTest, AHugeBodyIsCutOffWithOrWithoutADeclaredLength) {
    for (bool sendLength : {true, false}) {
        server->route = [sendLength](const QByteArray&) {
            return test::TlsTestServer::Answer{200, QByteArray(4 * 1024 * 1024, 'x'), sendLength};
        };
        const FeedResponse response = fetch(at("/version.json"));
        EXPECT_FALSE(response.transportError);
        EXPECT_TRUE(response.oversized) << sendLength;
        EXPECT_TRUE(response.body.empty());
    }
    // Just under the limit still arrives whole.
    server->route = [](const QByteArray&) { return test::TlsTestServer::Answer{200, QByteArray(64 * 1024, ' '), false}; };
    // These 64 * 1024 bytes equal maxBodyBytes exactly, so the limit itself is still allowed.
    const FeedResponse response = fetch(at("/version.json"));
    EXPECT_FALSE(response.oversized);
    EXPECT_EQ(response.body.size(), 64u * 1024u);
}

}  // namespace
}  // namespace quorvel::shell
