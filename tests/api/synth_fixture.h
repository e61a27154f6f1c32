// The sound fixture with what the synth and signal tests read back: the
// native record of a global object, and the pitch and start of what the
// mixer rendered (captured with the audio engine's offline harness).
#ifndef QV_TESTS_API_SYNTH_FIXTURE_H
#define QV_TESTS_API_SYNTH_FIXTURE_H

#include <string>
#include <vector>

#include "render_harness.h"
#include "sound_fixture.h"

class SynthFixture : public SoundFixture {
protected:
    template <typename T>
    static T* global(const char* name)
    {
        lua_getglobal(L, name);
        auto* obj = static_cast<LuaObject*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return obj != nullptr ? static_cast<T*>(obj->ptr) : nullptr;
    }

    // The frequency of the left channel from its rising zero crossings.
    static double measuredFrequency(const audiotest::Render& r)
    {
        std::vector<size_t> rising;
        for (size_t i = 1; i < r.frames(); ++i)
            if (r.left(i - 1) < 0 && r.left(i) >= 0) rising.push_back(i);
        if (rising.size() < 3) return 0.0;
        return 44100.0 * double(rising.size() - 1) / double(rising.back() - rising.front());
    }

    static size_t firstSounding(const audiotest::Render& r)
    {
        for (size_t i = 0; i < r.frames(); ++i)
            if (r.left(i) != 0 || r.right(i) != 0) return i;
        return r.frames();
    }

    static bool silent(const audiotest::Render& r) { return firstSounding(r) == r.frames(); }

    // After a full collection: the entry weakKey of the global weak-valued
    // table "weak" is gone.
    static bool collected(const char* weakKey)
    {
        run("collectgarbage() collectgarbage()");
        lua_getglobal(L, "weak");
        lua_getfield(L, -1, weakKey);
        const bool gone = lua_isnil(L, -1);
        lua_pop(L, 2);
        return gone;
    }

    struct ErrorCase {
        const char* call;
        const char* error;
    };

    // Each call fails with a message that holds its text, or succeeds
    // where the text is empty.
    template <size_t N>
    static void expectErrors(const ErrorCase (&cases)[N])
    {
        for (const ErrorCase& c : cases) {
            const std::string out = run(c.call);
            if (*c.error == '\0')
                EXPECT_EQ(out, "") << c.call;
            else
                EXPECT_NE(out.find(c.error), std::string::npos) << c.call << ": " << out;
        }
    }
};

#endif
