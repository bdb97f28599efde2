/*
 * Pins the framing and message rules of the wire code by building byte streams and running them
 * back through it. Data takes one path: a message is encoded to JSON, given a four-byte big-endian
 * length, fed to a `FrameDecoder`, drawn out with `next()` and handed to `parseMessage`. The two
 * stages refuse different things, the decoder a bad length and the parser a bad body, both with
 * `json::DecodeError`. The last two tests send large payloads along the same path to show that
 * they stay under the cap and come back equal.
 */
#include <gtest/gtest.h>

#include "platform/xpc/Wire.h"
#include "shared/FilterProtocols.h"
#include "shared/StrictJson.h"
#include "tests/platform/xpc/SocketTestSupport.h"

namespace quorvel::xpc::wire {
namespace {

using test::frameOf;

TEST(Wire, FramesArriveWholeHoweverTheBytesAreCut) {
    // Three shapes in a row: a call with an id and no arguments, a call without an id, and a reply
    // whose number 7 matches the first call's id.
    const std::string stream = encodeFrame(callMessage("ping", 7, nullptr)) +
                               encodeFrame(callMessage("didBlockApp", std::nullopt, Json{{"executablePath", "/a/b"}})) +
                               encodeFrame(replyMessage(7, "QuorvelFilterExtension 2.0 OK"));
    FrameDecoder decoder;
    std::vector<Message> messages;
    // One byte per feed splits every header and body, so the decoder has to carry partial state
    // between calls.
    for (char c : stream) {
        decoder.feed(std::string_view(&c, 1));
        while (auto body = decoder.next()) messages.push_back(parseMessage(*body));
    }
    EXPECT_FALSE(decoder.midFrame());
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].call, "ping");
    EXPECT_EQ(messages[0].id, 7u);
    EXPECT_TRUE(messages[0].args.is_null());
    EXPECT_EQ(messages[1].id, std::nullopt);
    EXPECT_EQ(messages[1].args["executablePath"], "/a/b");
    EXPECT_EQ(messages[2].kind, Message::Kind::reply);
    EXPECT_EQ(messages[2].replyTo, 7u);
    EXPECT_EQ(messages[2].result, "QuorvelFilterExtension 2.0 OK");

    // `substr(4)` drops the length. The exact text is fixed here: sorted keys, no spaces, and no
    // `args` key when the arguments are null.
    EXPECT_EQ(encodeFrame(callMessage("ping", 8, nullptr)).substr(4), R"({"call":"ping","id":8,"v":1})");
}

TEST(Wire, BadLengthIsRefusedAtItsHeader) {
    // The explicit size 4 matters, as a plain C string would end at the first zero byte. The
    // lengths are 0, 4294967295 and 16777217, the last being one over the cap.
    for (const std::string& header : {std::string("\0\0\0\0", 4), std::string("\xff\xff\xff\xff", 4),
                                     std::string("\x01\x00\x00\x01", 4)}) {
        FrameDecoder decoder;
        // Three bytes don't make a length yet, so this feed must not throw; the fourth byte
        // completes it and that very call does, before any body arrives.
        decoder.feed(header.substr(0, 3));
        EXPECT_THROW(decoder.feed(header.substr(3)), json::DecodeError);
    }
    // 0x01000000 is 16777216, exactly the cap, and is accepted. The decoder then counts as
    // mid-frame with no body byte seen, and `next()` gives nothing instead of throwing.
    FrameDecoder atCap;
    atCap.feed(std::string("\x01\x00\x00\x00", 4));
    EXPECT_TRUE(atCap.midFrame());
    EXPECT_EQ(atCap.next(), std::nullopt);
}

/// What a decoder makes of `stream` fed in pieces of `piece` bytes: the frames, then the error.
std::pair<std::vector<std::string>, std::string> decodeInPieces(const std::string& stream, std::size_t piece) {
    FrameDecoder decoder;
    std::vector<std::string> frames;
    try {
        // `piece` must not be zero, or `at` would never advance. `substr` shortens the last piece
        // by itself.
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            decoder.feed(std::string_view(stream).substr(at, piece));
            while (auto body = decoder.next()) frames.emplace_back(*body);
        }
    } catch (const json::DecodeError& e) {
        // Frames drawn before the throw are kept, so a caller can check both what came out and why
        // it stopped.
        return {frames, e.what()};
    }
    // A stream that ends inside a frame is no error here: the text stays empty and the partial
    // frame is not reported.
    return {frames, ""};
}

TEST(Wire, EveryFrameBeforeABadHeaderComesOutHoweverTheBytesAreCut) {
    const std::string first = frameOf(R"({"v":1,"call":"ping","id":1})");
    const std::string second = frameOf(R"({"v":1,"call":"note"})");
    // The last case keeps six bytes of `second`, its length and two body bytes, so one frame comes
    // out and no error.
    const struct {
        std::string stream;
        std::size_t frames;
        std::string error;
    } cases[]{
        {first + second + std::string(4, '\0'), 2, "empty message"},
        {first + std::string("\xff\xff\xff\xff", 4) + "{}", 1,
         "message of 4294967295 bytes, over the cap of 16777216"},
        {first + second + std::string("\x01\x00\x00\x01", 4) + std::string(100, 'x'), 2,
         "message of 16777217 bytes, over the cap of 16777216"},
        {first + second.substr(0, 6), 1, ""},
    };
    for (const auto& c : cases) {
        // Here there is a single feed. If it threw for the bad header, the good frames ahead of it
        // would be lost, so the error has to wait until `next()` has handed them out.
        const auto whole = decodeInPieces(c.stream, c.stream.size());
        EXPECT_EQ(whole.first.size(), c.frames);
        EXPECT_EQ(whole.second, c.error);
        // None of these sizes divides evenly into a header. In the first case the frames take 32
        // and 25 bytes, so with pieces of 5 the bad header at byte 57 is split three and one.
        for (std::size_t piece : {1, 3, 5}) EXPECT_EQ(decodeInPieces(c.stream, piece), whole) << piece;
    }
}

TEST(Wire, MalformedMessagesAreViolations) {
    // Besides broken JSON and wrong types, the list covers a version written as 1.0, a message
    // that is both call and reply, a reply without a result, nesting that is too deep and a byte
    // that is not UTF-8.
    const std::vector<std::string> bodies{
        "[1]",
        "not json",
        "{\"v\":1,\"call\":\"ping\"",
        R"({"call":"ping"})",
        R"({"v":2,"call":"ping"})",
        R"({"v":1.0,"call":"ping"})",
        R"({"v":"1","call":"ping"})",
        R"({"v":1})",
        R"({"v":1,"call":"ping","reply":3,"result":true})",
        R"({"v":1,"call":7})",
        R"({"v":1,"call":"ping","id":-1})",
        R"({"v":1,"call":"ping","id":1.5})",
        R"({"v":1,"call":"ping","id":"1"})",
        R"({"v":1,"call":"ping","args":[]})",
        R"({"v":1,"reply":1})",
        R"({"v":1,"call":"x","args":{"a":[[[1]]]}})",
        "{\"v\":1,\"call\":\"\xff\"}",
    };
    for (const auto& body : bodies) {
        EXPECT_THROW(parseMessage(body), json::DecodeError) << body;
        FrameDecoder decoder;
        // The decoder looks at the length alone, so each bad body still comes out as a frame and
        // fails only when parsed.
        decoder.feed(frameOf(body));
        auto frame = decoder.next();
        ASSERT_TRUE(frame);
        EXPECT_THROW(parseMessage(*frame), json::DecodeError) << body;
    }
    // Unknown keys are ignored; a null result is a result.
    EXPECT_EQ(parseMessage(R"({"v":1,"call":"ping","id":2,"later":{}})").call, "ping");
    // The list above refuses a reply with no `result` key, so the parser has to tell an absent key
    // from a null value.
    EXPECT_TRUE(parseMessage(R"({"v":1,"reply":2,"result":null})").result.is_null());
}

// The first answer to a caller, which holds none of the strings yet, is the largest.
TEST(Wire, TrafficCountersOfABusyMachineFitOneFrame) {
    TrafficCountersReply reply;
    reply.available = true;
    reply.table = 1;
    // This takes index 0, which `executablePath` refers to. The name pushed for each pid then
    // lands at the index equal to that pid, so pid 1 uses string 1.
    reply.strings.push_back("/usr/lib/some/rather/long/folder/bin/executable");
    for (std::int32_t pid = 1; pid <= 5000; ++pid) {
        reply.strings.push_back("process-name-" + std::to_string(pid));
        reply.processes.push_back({.pid = pid,
                                   .startTime = 123456789,
                                   .name = static_cast<std::uint32_t>(pid),
                                   .executablePath = 0,
                                   .bytesIn = 9223372036854775807LL,
                                   .bytesOut = 1,
                                   .exited = pid % 2 == 0,
                                   .peers = {static_cast<std::uint32_t>(pid)}});
    }
    FrameDecoder decoder;
    // A body over the cap would make the decoder throw, so getting a frame back shows that it
    // fits.
    decoder.feed(encodeFrame(replyMessage(9, protocol::encodeTrafficCounters(reply))));
    const auto body = decoder.next();
    ASSERT_TRUE(body);
    EXPECT_EQ(protocol::decodeTrafficCounters(parseMessage(*body).result), reply);
}

// The largest real state the protocol's cap is sized for, with the headroom its comment states.
TEST(Wire, TheLargestRealPolicyFitsOneFrameWithRoomToSpare) {
    // A path of 160 bytes in ten folders.
    const auto path = [](const char* kind, int i) {
        std::string p;
        // Ten folders give at least 170 characters, such as 17 each for "/app0-folder-name", so
        // the resize below cuts and never pads. The number in the first folder keeps the paths
        // distinct.
        for (int folder = 0; folder < 10; ++folder) p += "/" + std::string(kind) + std::to_string(i) + "-folder-name";
        p.resize(160, 'x');
        return p;
    };
    FilterPolicy policy;
    policy.enabled = true;
    policy.blockLoopback = true;
    // Three paths per app make 60,000 paths, or 9.6 million characters before quotes and
    // separators.
    for (int app = 0; app < 20000; ++app) {
        policy.allowedPaths.push_back(path("app", app));
        policy.allowedPaths.push_back(path("exe", app));
        policy.loopbackWhitelistPaths.push_back(path("app", app));
    }
    for (int i = 0; i < 1000; ++i) policy.allowedPrefixes.push_back(path("prefix", i).substr(0, 120));
    for (int i = 0; i < 200; ++i) policy.alwaysAllowedPrefixes.push_back(path("always", i).substr(0, 120));
    policy.remainingQuotaBytes = 9223372036854775807LL;

    // The id is the largest 64-bit value, which takes the most digits an id can have.
    const std::string frame = encodeFrame(callMessage(protocol::kUpdatePolicy, 18446744073709551615ULL,
                                                      protocol::encodePolicy(policy)));
    // 10.4 MB.
    EXPECT_GT(frame.size() - 4, 10'000'000u);
    // The four length bytes don't count towards the cap. At 10.4 MB the product is about 15.6
    // million, under 16777216; a body above roughly 11.18 million bytes would fail here.
    EXPECT_LT(1.5 * static_cast<double>(frame.size() - 4), protocol::kMaxMessageBytes);
    FrameDecoder decoder;
    decoder.feed(frame);
    const auto body = decoder.next();
    ASSERT_TRUE(body);
    EXPECT_EQ(protocol::decodePolicy(parseMessage(*body).args), policy);
}

}  // namespace
}  // namespace quorvel::xpc::wire
