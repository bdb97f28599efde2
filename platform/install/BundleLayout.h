#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorvel::install {

/// The list of a bundle's own files that the install writes into it: one path a line, relative to
/// the bundle folder, itself included. A folder is taken for a bundle only when it holds this list
/// and nothing that the list does not name.
inline constexpr std::string_view kBundleFileList = "share/quorvel/bundle-files";

/// The name the installed bundle folder has.
inline constexpr std::string_view kBundleFolderName = "Quorvel";

/// Folders of the system that are never a bundle, whatever they hold: an install into a prefix
/// puts Quorvel's files among everything else there. Home folders are added at run time.
std::span<const std::string_view> systemFolders();

/// Why `folder` may not be moved as a Quorvel bundle, in words for the user; empty when it may.
/// The folder is judged with its links resolved: it must hold the bundle's file list and nothing
/// the list does not name, and be neither a system folder nor anyone's home folder.
std::string bundleRefusal(const std::string& folder);

/// Why `source` may not be moved to `destination`, in words for the user; empty when it may. Adds
/// to `bundleRefusal` that the destination (links resolved) is named `kBundleFolderName` and that
/// neither folder lies inside the other.
std::string moveRefusal(const std::string& source, const std::string& destination);

}  // namespace quorvel::install
