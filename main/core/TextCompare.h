#pragma once

#include <string>
#include <string_view>

/// Text comparisons as users expect them for names of applications, profiles and networks: by
/// Unicode letters, not bytes, and in the order of the user's language.
namespace quorvel::text {

/// `s` in lower case (full Unicode letters; invalid UTF-8 is made valid first).
std::string lowercased(std::string_view s);
/// Equal when lower-cased.
bool equalIgnoringCase(std::string_view a, std::string_view b);
/// Whether the lower-cased `haystack` contains the lower-cased `needle` (an empty needle: yes).
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);
/// Negative, zero or positive as `a` sorts before, with or after `b` in the collation of the
/// environment's locale (LC_COLLATE, LANG), ignoring case.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
/// A key whose byte order (std::string comparison) is the order of localizedCaseInsensitiveCompare,
/// for sorting many texts: each is transformed once instead of once per comparison. Texts holding
/// a NUL byte get a consistent place of their own.
std::string localizedSortKey(std::string_view s);

}  // namespace quorvel::text
