/*
 * Hands out the version, build number and update host that the build defines as macros.
 */
#include "main/shell/update/BuildInfo.h"

namespace quorvel::shell {

std::string_view BuildInfo::shortVersion() { return QUORVEL_SHORT_VERSION; }
std::string_view BuildInfo::buildNumber() { return QUORVEL_BUILD_NUMBER; }
std::string_view BuildInfo::updateHost() { return QUORVEL_UPDATE_HOST; }

}  // namespace quorvel::shell
