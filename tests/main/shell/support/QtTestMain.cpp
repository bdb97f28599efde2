// The main of the desktop program's tests (see QtTestRun.h).

#include "tests/main/shell/support/QtTestRun.h"

int main(int argc, char** argv) { return quorvel::test::runQtTests(argc, argv); }
