#pragma once

#include <string>

namespace quorvel::test {

/// `relative` in the source tree the test program was built from, where the tests' fixtures are:
/// found wherever the program is started from.
std::string sourcePath(const std::string& relative);

}  // namespace quorvel::test
