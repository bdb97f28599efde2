// The main of the test programs: their temporary files go in a folder of the run's own, removed at
// the end; a run that cannot remove it fails.

#include <gtest/gtest.h>

#include "tests/support/RunFolder.h"

int main(int argc, char** argv) {
    quorvel::test::RunFolder folder;
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    return folder.remove() ? status : 1;
}
