#include "tests/main/shell/app/FakeStatusNotifierWatcher.h"
