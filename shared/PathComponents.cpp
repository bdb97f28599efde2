/*
 * Splits and joins paths purely as text: the file system is not consulted, and "." and ".." stay
 * ordinary components. lastComponent, outermostBundle and isInside all work on the result of
 * components, so "/a//b/" and "/a/b" are the same path to them.
 */
#include "shared/PathComponents.h"

namespace quorvel::paths {

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    if (path.empty()) return out;
    // Keeps the absolute "/a" distinct from the relative "a".
    if (path.front() == '/') out.emplace_back("/");
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        // After trailing slashes nothing is left to take, so no empty component is added.
        if (i > start) out.emplace_back(path.substr(start, i - start));
    }
    return out;
}

std::string appending(std::string_view base, std::string_view component) {
    std::string out(base);
    if (out.empty()) return std::string(component);
    // "a/" and "//b" give "a/b": the base's slash is kept and the component's are dropped.
    if (out.back() != '/') out.push_back('/');
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    out.append(component);
    return out;
}

std::string lastComponent(std::string_view path) {
    const auto parts = components(path);
    return parts.empty() ? std::string() : parts.back();
}

std::string deletingExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    // Only the last extension goes: "a.tar.gz" gives "a.tar".
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

std::optional<std::string> outermostBundle(std::string_view path) {
    constexpr std::string_view kSuffix = ".app";
    std::string rebuilt;
    for (const auto& part : components(path)) {
        rebuilt = part == "/" ? std::string("/") : appending(rebuilt, part);
        if (part.size() >= kSuffix.size() && part.compare(part.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
            // The first match from the left wins: "/x/A.app/B.app/c" gives "/x/A.app".
            return rebuilt;
        }
    }
    return std::nullopt;
}

bool isInside(std::string_view path, std::string_view folder) {
    const auto inner = components(path);
    const auto outer = components(folder);
    if (outer.empty() || inner.size() <= outer.size()) return false;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        if (inner[i] != outer[i]) return false;
    }
    return true;
}

}  // namespace quorvel::paths
