#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvel::extension {

/// A policy list whose entries each name a path prefix or an exact process name, made ready for
/// matching once when the policy arrives: a trie of the entries for prefixes and a hash set for
/// names, so a question costs about the same for ten entries as for a hundred thousand. The
/// entries compare as raw bytes, whatever their encoding; an empty entry matches nothing (it
/// would match every path).
class PrefixMatcher {
public:
    /// No entries.
    PrefixMatcher();
    explicit PrefixMatcher(std::vector<std::string> entries);
    PrefixMatcher(const PrefixMatcher&) = delete;
    PrefixMatcher& operator=(const PrefixMatcher&) = delete;

    /// Whether `path` starts with some entry (equal to it included).
    bool startsWithAny(std::string_view path) const;
    /// Whether `name` equals some entry.
    bool equalsAny(std::string_view name) const;

    /// The entries in the order received.
    const std::vector<std::string>& entries() const { return entries_; }

private:
    // A node stands for the bytes from its parent's end to its own; the root for none. Below a
    // node that ends an entry nothing is kept: whatever reaches it already matched.
    struct Node {
        std::string_view label;
        std::uint32_t firstChild = 0;  // into children_
        std::uint32_t childCount = 0;
        bool endsEntry = false;
    };
    struct Child {
        unsigned char byte;  // the first byte of the child's label
        std::uint32_t node;
    };

    std::uint32_t build(const std::vector<std::string_view>& sorted, std::size_t begin, std::size_t end,
                        std::size_t depth);

    std::vector<std::string> entries_;
    std::vector<Node> nodes_;
    std::vector<Child> children_;
    std::unordered_set<std::string_view> names_;
};

}  // namespace quorvel::extension
