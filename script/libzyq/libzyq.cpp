#include "script/libzyq/libzyq.h"

namespace zyq {

// The libzyq globals and tables are filled in here as they are built; until
// then the set-up installs nothing.
void OpenLibZyq(lua_State*) {}

}  // namespace zyq
