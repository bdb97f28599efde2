#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Path text helpers with the conventions both programs use to name applications: a leading "/"
/// is a component of its own, repeated and trailing slashes are ignored.
namespace quorvel::paths {

/// "/usr/lib/x" gives "/", "usr", "lib", "x"; "a//b/" gives "a", "b".
std::vector<std::string> components(std::string_view path);
/// `base` joined with `component` by exactly one "/"; an empty base gives the component.
std::string appending(std::string_view base, std::string_view component);
/// The last component ("/" for the root, "" for an empty path).
std::string lastComponent(std::string_view path);
/// `name` without its extension: "Foo Bar.app" gives "Foo Bar"; a name starting with "." keeps it.
std::string deletingExtension(std::string_view name);
/// The outermost enclosing folder whose name ends in ".app" (case-sensitive), rebuilt from the
/// start of the path; none when no component ends so.
std::optional<std::string> outermostBundle(std::string_view path);
/// Whether `path` lies inside `folder` (the folder itself does not count). Both are taken as text
/// and compared component-wise, so "/opt/QuorvelX/bin" is not inside "/opt/Quorvel".
bool isInside(std::string_view path, std::string_view folder);

}  // namespace quorvel::paths
