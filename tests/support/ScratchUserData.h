// A scratch per-user data folder ("user") and all-users data folder ("common")
// for one scope, with a fixed host identity: what the user folders resolve to
// in the tests of the stores that read them.
#pragma once

#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedIdentity.h"
#include "tests/support/TempFolder.h"

struct ScratchUserData {
    TempFolder scratch;
    ScopedEnv dataHome{"XDG_DATA_HOME", scratch / "user"};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", scratch / "common"};
    ScopedIdentity identity{"Maker", "Piano"};
};
