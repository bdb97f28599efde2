/*
 * Turns the entries into a compressed trie and a hash set, both made of views into entries_, whose
 * strings must stay unchanged while the matcher lives. The constructor sorts and deduplicates the
 * entries, and build() makes one node of each sorted range and recurses into its branches.
 * startsWithAny() walks from the root by label and next byte, while equalsAny() asks the set
 * alone.
 */
#include "extension/PrefixMatcher.h"

#include <algorithm>

namespace quorvel::extension {

namespace {

std::size_t commonLength(std::string_view a, std::string_view b) {
    const auto limit = std::min(a.size(), b.size());
    std::size_t n = 0;
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

PrefixMatcher::PrefixMatcher() : PrefixMatcher(std::vector<std::string>{}) {}

PrefixMatcher::PrefixMatcher(std::vector<std::string> entries) : entries_(std::move(entries)) {
    std::vector<std::string_view> sorted;
    sorted.reserve(entries_.size());
    for (const auto& entry : entries_) {
        if (!entry.empty()) sorted.emplace_back(entry);
    }
    // std::string_view orders bytes as unsigned values, the order the children are searched in.
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    names_.reserve(sorted.size());
    names_.insert(sorted.begin(), sorted.end());
    // Each node either ends an entry or has at least two children, so n entries need at most 2n -
    // 1 nodes.
    nodes_.reserve(2 * sorted.size() + 1);
    if (sorted.empty()) nodes_.push_back(Node{});
    else build(sorted, 0, sorted.size(), 0);
}

// `sorted[begin, end)` is not empty and shares its first `depth` bytes; the node takes them up to
// the longest prefix they all share, which the first and the last alone decide.
std::uint32_t PrefixMatcher::build(const std::vector<std::string_view>& sorted, std::size_t begin, std::size_t end,
                                   std::size_t depth) {
    const std::string_view first = sorted[begin];
    const std::size_t shared = commonLength(first, sorted[end - 1]);
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(Node{first.substr(depth, shared - depth), 0, 0, first.size() == shared});
    // An entry as long as the shared prefix sorts first, and the rest of the range starts with it:
    // for /usr and /usr/bin the node /usr is a leaf, and /usr/bin remains in names_ alone.
    if (nodes_[index].endsEntry) return index;

    // The entries go on with different bytes at `shared`: one child per byte, in byte order.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (std::size_t at = begin; at < end;) {
        const char byte = sorted[at][shared];
        std::size_t next = at + 1;
        while (next < end && sorted[next][shared] == byte) ++next;
        groups.emplace_back(at, next);
        at = next;
    }
    const auto firstChild = static_cast<std::uint32_t>(children_.size());
    // The slots are taken before the recursion, which appends its own children behind them, so
    // siblings stay adjacent for the binary search.
    children_.resize(children_.size() + groups.size());
    nodes_[index].firstChild = firstChild;
    nodes_[index].childCount = static_cast<std::uint32_t>(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto [groupBegin, groupEnd] = groups[i];
        const auto byte = static_cast<unsigned char>(sorted[groupBegin][shared]);
        // Passing `shared` leaves the branching byte in the child's label: /opt/a and /opt/b give
        // a root labelled /opt/ with children a and b.
        const std::uint32_t child = build(sorted, groupBegin, groupEnd, shared);
        children_[firstChild + i] = Child{byte, child};
    }
    return index;
}

bool PrefixMatcher::startsWithAny(std::string_view path) const {
    const Node* node = &nodes_.front();
    std::size_t at = 0;
    while (true) {
        if (!path.substr(at).starts_with(node->label)) return false;
        at += node->label.size();
        if (node->endsEntry) return true;
        // Either the path ran out before an entry ended or the list is empty; past this check
        // path[at] exists.
        if (at == path.size() || node->childCount == 0) return false;
        const auto begin = children_.begin() + node->firstChild;
        const auto end = begin + node->childCount;
        const auto byte = static_cast<unsigned char>(path[at]);
        const auto child = std::lower_bound(begin, end, byte, [](const Child& c, unsigned char b) { return c.byte < b; });
        if (child == end || child->byte != byte) return false;
        node = &nodes_[child->node];
    }
}

bool PrefixMatcher::equalsAny(std::string_view name) const { return !name.empty() && names_.contains(name); }

}  // namespace quorvel::extension
