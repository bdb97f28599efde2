/*
 * Keeps one numbered list of strings in step between two holders: one side numbers text with
 * intern and sends what since returns, the other feeds that to take. A number is a position in the
 * list, so entries are only appended until the whole table is replaced.
 */
#include "shared/TrafficStrings.h"

namespace quorvel {

std::uint32_t TrafficStringTable::intern(std::string_view text) {
    const auto [it, added] = numbers_.try_emplace(std::string(text), static_cast<std::uint32_t>(strings_.size()));
    if (added) strings_.push_back(it->first);
    return it->second;
}

std::vector<std::string> TrafficStringTable::since(std::uint64_t first) const {
    if (first >= strings_.size()) return {};
    return {strings_.begin() + static_cast<std::ptrdiff_t>(first), strings_.end()};
}

void TrafficStringTable::restart(std::uint64_t id) {
    id_ = id;
    strings_.clear();
    numbers_.clear();
}

bool TrafficStringTable::take(std::uint64_t id, std::uint64_t first, std::vector<std::string> strings) {
    if (id != id_) {
        // An unknown table can be started only from its first entry.
        if (first != 0) return false;
        id_ = id;
        strings_.clear();
    }
    if (first > strings_.size()) return false;
    // Entries never change once numbered: those already held are skipped.
    const std::size_t held = strings_.size() - static_cast<std::size_t>(first);
    // Holding 5 entries, 4 strings from position 3 skip two and add two.
    for (std::size_t i = held; i < strings.size(); ++i) strings_.push_back(std::move(strings[i]));
    return true;
}

}  // namespace quorvel
