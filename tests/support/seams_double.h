// Fakes of the game API and online services the runtime core calls, for
// the parts of them not built yet. Each fake records its calls.
#ifndef QV_TESTS_SEAMS_DOUBLE_H
#define QV_TESTS_SEAMS_DOUBLE_H

#include <string>
#include <vector>

namespace qvtest {

void resetSeams();
// Names passed to lua_callEventHandler, in order.
const std::vector<std::string>& luaEvents();
int gameListRefreshes();

}  // namespace qvtest

#endif
