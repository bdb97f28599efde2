#include <gtest/gtest.h>

#include "platform/xpc/Wire.h"
#include "shared/StrictJson.h"

namespace quorvel::xpc::wire {
namespace {

std::string frameOf(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                      static_cast<char>(n)};
    return frame + body;
}

TEST(Wire, FramesArriveWholeHoweverTheBytesAreCut) {
    const std::string stream = encodeFrame(callMessage("ping", 7, nullptr)) +
                               encodeFrame(callMessage("didBlockApp", std::nullopt, Json{{"executablePath", "/a/b"}})) +
                               encodeFrame(replyMessage(7, "QuorvelFilterExtension 2.0 OK"));
    FrameDecoder decoder;
    std::vector<Message> messages;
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

    EXPECT_EQ(encodeFrame(callMessage("ping", 8, nullptr)).substr(4), R"({"call":"ping","id":8,"v":1})");
}

TEST(Wire, BadLengthIsRefusedAtItsHeader) {
    for (const std::string& header : {std::string("\0\0\0\0", 4), std::string("\xff\xff\xff\xff", 4),
                                     std::string("\x01\x00\x00\x01", 4)}) {
        FrameDecoder decoder;
        decoder.feed(header.substr(0, 3));
        EXPECT_THROW(decoder.feed(header.substr(3)), json::DecodeError);
    }
    FrameDecoder atCap;
    atCap.feed(std::string("\x01\x00\x00\x00", 4));
    EXPECT_TRUE(atCap.midFrame());
    EXPECT_EQ(atCap.next(), std::nullopt);
}

TEST(Wire, MalformedMessagesAreViolations) {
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
        decoder.feed(frameOf(body));
        auto frame = decoder.next();
        ASSERT_TRUE(frame);
        EXPECT_THROW(parseMessage(*frame), json::DecodeError) << body;
    }
    // Unknown keys are ignored; a null result is a result.
    EXPECT_EQ(parseMessage(R"({"v":1,"call":"ping","id":2,"later":{}})").call, "ping");
    EXPECT_TRUE(parseMessage(R"({"v":1,"reply":2,"result":null})").result.is_null());
}

}  // namespace
}  // namespace quorvel::xpc::wire
