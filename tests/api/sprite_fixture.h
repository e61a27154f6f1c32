// A game Lua state with the sprite layer: runs scripts, collects fully, and
// reads the layer's own bookkeeping (records alive, display list, collision
// world, the table of sprite tables a game sees).
#ifndef QV_TESTS_API_SPRITE_FIXTURE_H
#define QV_TESTS_API_SPRITE_FIXTURE_H

#include <set>

#include "api/lua/sprite.h"
#include "gfx/collision.h"
#include "gfx/displaylist.h"
#include "graphics_fixture.h"

class SpriteFixture : public GraphicsFixture {
protected:
    // A full collection that also frees what the finalizers let go.
    static void collect()
    {
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
    }

    static std::set<LCDSprite*> listed()
    {
        std::set<LCDSprite*> out;
        if (LCDDisplayList* list = LCD_currentFrameBuffer()->displayList)
            for (LCDSprite* s = list->bottom; s != nullptr; s = s->above) out.insert(s);
        return out;
    }

    static bool inWorld(LCDSprite* s)
    {
        CollisionWorld* world = LCD_currentFrameBuffer()->collisionWorld;
        return world != nullptr && collisionWorld_hasItem(world, s, nullptr);
    }

    // The native sprite of the sprite table held by a global.
    static LCDSprite* native(const char* global)
    {
        lua_getglobal(L, global);
        LCDSprite* s = lua_istable(L, -1) ? getLCDSpriteAt(L, lua_gettop(L)) : nullptr;
        lua_pop(L, 1);
        return s;
    }
};

#endif
