#include "seams_double.h"

#include "api/gameapi.h"
#include "net/net.h"

namespace {

struct Seams {
    std::vector<std::string> events;
    int refreshes = 0;
};

Seams& seams()
{
    static Seams s;
    return s;
}

}  // namespace

namespace qvtest {

void resetSeams() { seams() = Seams(); }
const std::vector<std::string>& luaEvents() { return seams().events; }
int gameListRefreshes() { return seams().refreshes; }

}  // namespace qvtest

extern "C" {

int lua_callEventHandler(struct lua_State*, const char* name, int)
{
    seams().events.emplace_back(name ? name : "");
    return 0;
}

void qv_deleteAndRefreshGameList(void) { seams().refreshes++; }

}
