/*
 * Turns filter-socket messages into length-prefixed JSON frames and back. callMessage and
 * replyMessage build what encodeFrame serialises; in the other direction feed collects bytes, next
 * cuts out one body at a time and parseMessage checks it. The decoder's state is a buffer plus
 * offset_, the count of consumed bytes at its front. A bad length stays in the buffer, so later
 * calls of feed and next throw again.
 */
#include "platform/xpc/Wire.h"

#include "shared/StrictJson.h"

namespace quorvel::xpc::wire {

namespace {

[[noreturn]] void violation(const std::string& what) { throw json::DecodeError(what); }

std::uint32_t readLength(const char* p) {
    // Going through unsigned char keeps a byte such as 0xFF from being sign-extended over the
    // other bits where char is signed. The bytes 00 00 01 02 give 258.
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

std::uint64_t messageId(const Json& value, std::string_view what) {
    // Refuses negatives and fractions, which get would otherwise convert silently.
    if (!value.is_number_unsigned()) violation(std::string(what) + ": expected an unsigned integer");
    return value.get<std::uint64_t>();
}

}  // namespace

std::string encodeFrame(const Json& message) {
    const std::string body = json::dump(message);
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(4 + body.size());
    frame.push_back(static_cast<char>(n >> 24));
    frame.push_back(static_cast<char>(n >> 16));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n));
    frame += body;
    return frame;
}

Json callMessage(std::string_view call, std::optional<std::uint64_t> id, const Json& args) {
    Json message{{"v", kVersion}, {"call", call}};
    if (id) message["id"] = *id;
    // Null arguments are left out; parseMessage then leaves args null.
    if (!args.is_null()) message["args"] = args;
    return message;
}

Json replyMessage(std::uint64_t id, const Json& result) {
    return Json{{"v", kVersion}, {"reply", id}, {"result", result}};
}

Message parseMessage(std::string_view body) {
    Json root = json::parse(body, kMaxDepth);
    if (!root.is_object()) violation("message: expected an object");
    const Json* version = json::find(root, "v");
    if (!version || !version->is_number_integer() || *version != kVersion) violation("v: expected 1");

    const Json* call = json::find(root, "call");
    const Json* reply = json::find(root, "reply");
    // Equal tests mean both keys are there or neither is.
    if ((call != nullptr) == (reply != nullptr)) violation("message: expected a call or a reply");

    Message message;
    if (call) {
        message.kind = Message::Kind::call;
        message.call = json::asString(*call, "call");
        if (const Json* id = json::find(root, "id")) message.id = messageId(*id, "id");
        if (const Json* args = json::find(root, "args")) message.args = json::asObject(*args, "args");
    } else {
        message.kind = Message::Kind::reply;
        message.replyTo = messageId(*reply, "reply");
        const auto it = root.find("result");
        // Only an absent key is refused; a result of null passes.
        if (it == root.end()) violation("result: missing");
        message.result = std::move(*it);
    }
    return message;
}

void FrameDecoder::checkHeader() const {
    if (buffer_.size() - offset_ < 4) return;
    const std::uint32_t n = readLength(buffer_.data() + offset_);
    if (n == 0 || n > kMaxFrameBytes) violation("frame length out of range");
}

void FrameDecoder::feed(std::string_view bytes) {
    buffer_.append(bytes);
    checkHeader();
}

std::optional<std::string> FrameDecoder::next() {
    if (buffer_.size() - offset_ < 4) return std::nullopt;
    // feed judged only the frame then at the front, so one behind it in the same bytes is first
    // checked here.
    checkHeader();
    const std::uint32_t n = readLength(buffer_.data() + offset_);
    if (buffer_.size() - offset_ - 4 < n) return std::nullopt;
    // The body is copied before compact can erase the bytes it came from.
    std::string body = buffer_.substr(offset_ + 4, n);
    offset_ += 4 + n;
    // The header after this frame is judged on the next call, so this frame is not lost to it.
    compact();
    return body;
}

void FrameDecoder::compact() {
    // Consumed bytes go once they outweigh the waiting ones (so each byte moves at most once per
    // frame), and room left over from a large frame is given back: an idle connection holds no
    // more memory than the bytes it still has waiting.
    constexpr std::size_t kKeptCapacity = 64 * 1024;
    // With 100 bytes consumed and 150 waiting nothing moves; at 150 and 150 the front is erased.
    if (offset_ < buffer_.size() - offset_) return;
    buffer_.erase(0, offset_);
    offset_ = 0;
    if (buffer_.capacity() > kKeptCapacity && buffer_.capacity() > 2 * buffer_.size()) buffer_.shrink_to_fit();
}

}  // namespace quorvel::xpc::wire
