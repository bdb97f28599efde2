#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared/FilterProtocols.h"

/// How messages travel on the filter socket: each frame is a 4-byte big-endian length N
/// (1 to kMaxFrameBytes) and N bytes of UTF-8 JSON holding one object with "v": 1 and either a
/// call ("call", optional "id" when a reply is wanted, optional "args" object) or a reply
/// ("reply" with the call's id, and "result"). Anything else is a protocol violation, reported
/// as `json::DecodeError`.
namespace quorvel::xpc::wire {

using Json = nlohmann::json;

/// The protocol's cap on a message.
inline constexpr std::uint32_t kMaxFrameBytes = protocol::kMaxMessageBytes;
/// The deepest nesting a message needs (message, arguments, list).
inline constexpr int kMaxDepth = 4;
inline constexpr int kVersion = 1;

struct Message {
    enum class Kind { call, reply };
    Kind kind = Kind::call;
    // A call:
    std::string call;
    std::optional<std::uint64_t> id;
    Json args;  // an object, or null when absent
    // A reply:
    std::uint64_t replyTo = 0;
    Json result;
};

/// The frame of `message`: length prefix and compact JSON.
std::string encodeFrame(const Json& message);
Json callMessage(std::string_view call, std::optional<std::uint64_t> id, const Json& args);
Json replyMessage(std::uint64_t id, const Json& result);

/// Reads one frame body. Throws `json::DecodeError` for anything but a well-formed message.
Message parseMessage(std::string_view body);

/// Cuts a byte stream into frame bodies. A bad length is refused as soon as its four bytes
/// arrive, before anything is allocated for it. Every complete frame ahead of a bad length is
/// handed out before the error, so what comes out never depends on how the stream was cut.
class FrameDecoder {
public:
    /// Appends received bytes. Throws `json::DecodeError` for a length of 0 or over the cap when
    /// it is the first frame still waiting.
    void feed(std::string_view bytes);
    /// The next complete frame body, if one has arrived, valid until the next call of `feed`,
    /// `next` or `release` (it is not copied out: a policy push can be megabytes). Throws
    /// `json::DecodeError` when the next frame's length is bad.
    std::optional<std::string_view> next();
    /// Lets go of the frame last handed out, once it is read, giving back the room a large one
    /// took; `feed` and `next` do so first.
    void release();
    /// Whether part of a frame is buffered.
    bool midFrame() const { return buffer_.size() > offset_ + handedOut_; }
    /// Bytes received and not yet handed out as a frame.
    std::size_t buffered() const { return buffer_.size() - offset_ - handedOut_; }

private:
    void checkHeader() const;
    std::string buffer_;
    std::size_t offset_ = 0;
    // The frame last handed out, still in `buffer_` while the caller reads it.
    std::size_t handedOut_ = 0;
};

}  // namespace quorvel::xpc::wire
