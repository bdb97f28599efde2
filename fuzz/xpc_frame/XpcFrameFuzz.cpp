// Feeds arbitrary bytes to the filter socket's frame decoder, whole and byte by byte, checks that
// both give the same frames and error, and hands every message that parses to both sides' call
// dispatch, as a connection would.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/xpc/Wire.h"
#include "shared/FilterProtocols.h"
#include "shared/StrictJson.h"

namespace {

struct NullService : quorvel::QuorvelFilterXPCProtocol {
    void updatePolicy(const quorvel::FilterPolicy&, std::function<void(bool)> reply) override { reply(true); }
    void ping(std::function<void(std::string)> reply) override { reply("ok"); }
    void trafficCounters(const quorvel::TrafficCountersRequest&,
                         std::function<void(quorvel::TrafficCountersReply)> reply) override {
        reply({});
    }
};

struct NullClient : quorvel::QuorvelFilterClientXPCProtocol {
    void didBlockApp(const std::string&, const std::string&) override {}
    void didHitDataLimit() override {}
};

// The frame bodies `input` makes, fed `piece` bytes at a time, and the decoding error that ends them.
std::pair<std::vector<std::string>, std::string> decode(std::string_view input, std::size_t piece) {
    quorvel::xpc::wire::FrameDecoder decoder;
    std::vector<std::string> bodies;
    try {
        for (std::size_t at = 0; at < input.size(); at += piece) {
            decoder.feed(input.substr(at, piece));
            while (auto body = decoder.next()) bodies.emplace_back(*body);
        }
    } catch (const quorvel::json::DecodeError& e) {
        return {std::move(bodies), e.what()};
    }
    return {std::move(bodies), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    NullService service;
    NullClient client;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // What comes out must not depend on how the bytes were cut.
    const auto decoded = decode(input, std::max<std::size_t>(size, 1));
    if (decoded != decode(input, 1)) std::abort();
    for (const std::string& body : decoded.first) {
        try {
            const auto message = xpc::wire::parseMessage(body);
            if (message.kind != xpc::wire::Message::Kind::call) {
                // The one reply the application reads beyond a plain value.
                try {
                    protocol::decodeTrafficCounters(message.result);
                } catch (const json::DecodeError&) {
                }
                continue;
            }
            const bool withReply = message.id.has_value();
            try {
                protocol::dispatchToService(service, message.call, message.args,
                                            withReply ? protocol::Replier([](nlohmann::json) {}) : nullptr);
            } catch (const json::DecodeError&) {
            }
            try {
                protocol::dispatchToClient(client, message.call, message.args, withReply);
            } catch (const json::DecodeError&) {
            }
        } catch (const json::DecodeError&) {
        }
    }
    return 0;
}
