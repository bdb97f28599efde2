// Feeds arbitrary bytes to the filter socket's frame decoder and hands every message that parses
// to both sides' call dispatch, as a connection would.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/xpc/Wire.h"
#include "shared/FilterProtocols.h"
#include "shared/StrictJson.h"

namespace {

struct NullService : quorvel::QuorvelFilterXPCProtocol {
    void updatePolicy(const quorvel::FilterPolicy&, std::function<void(bool)> reply) override { reply(true); }
    void ping(std::function<void(std::string)> reply) override { reply("ok"); }
};

struct NullClient : quorvel::QuorvelFilterClientXPCProtocol {
    void didBlockApp(const std::string&, const std::string&) override {}
    void didHitDataLimit() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    NullService service;
    NullClient client;
    xpc::wire::FrameDecoder decoder;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        // Two cuts, so frames split across reads are exercised too.
        const std::size_t cut = size ? data[0] % (size + 1) : 0;
        for (std::string_view part : {input.substr(0, cut), input.substr(cut)}) {
            decoder.feed(part);
            while (auto body = decoder.next()) {
                try {
                    const auto message = xpc::wire::parseMessage(*body);
                    if (message.kind != xpc::wire::Message::Kind::call) continue;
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
        }
    } catch (const json::DecodeError&) {
    }
    return 0;
}
