#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "main/core/PersistedState.h"

// Any bytes either decode to a state or are refused with a DecodeError; a decoded state writes a
// text that reads back to the same state and the same text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    quorvel::PersistedState state;
    try {
        state = quorvel::PersistedState::decode(input);
    } catch (const quorvel::json::DecodeError&) {
        return 0;
    }
    const std::string text = state.encode();
    const quorvel::PersistedState again = quorvel::PersistedState::decode(text);
    if (again.encode() != text) std::abort();
    return 0;
}
