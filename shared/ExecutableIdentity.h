#pragma once

#include <string>
#include <string_view>

/// How both programs turn what the kernel says about a process into text. The application lists
/// and allows what the filter daemon later matches, so both must derive the same string from the
/// same executable: they call these functions and nothing else.
namespace quorvel::identity {

/// `bytes` as valid UTF-8: each maximal ill-formed subsequence becomes U+FFFD, as Unicode
/// recommends. Paths, process names and network names are raw bytes on Linux.
std::string validUtf8(std::string_view bytes);

/// `text` without white space and line breaks at either end (the Unicode sets, not only ASCII).
std::string trimmed(std::string_view text);

/// The executable path behind a process as both programs identify it, from the raw target of
/// /proc/PID/exe: valid UTF-8, without the " (deleted)" mark the kernel adds once the file was
/// replaced (a package upgrade must not turn a running application into a stranger), trimmed.
std::string executablePath(std::string_view procExeTarget);

/// A process name as both programs show it, from the raw content of /proc/PID/comm.
std::string processName(std::string_view procComm);

}  // namespace quorvel::identity
