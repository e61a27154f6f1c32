// The tile map class's tables: sizes from setTiles, 1-based indexes with 0
// for empty, positions outside the map, collision rects, argument errors.
#include "sprite_fixture.h"

namespace {

// Each test runs Lua source through run(), which gives an empty string on success and the error
// text otherwise, then reads values back as text with eval(). Maps are kept in Lua globals such as
// m, so a map built by one call is still there for the checks that follow. The string below ends
// in a space because test scripts are appended straight to it.
const char* kSetup = "g = quorvane.graphics T = g.tilemap ";

TEST_F(SpriteFixture, SetTilesSizesTheMapFromTheArrayAndTheWidth)
{
    start();
    // Ten tiles at width 4 need 10 / 4 rounded up, so 3 rows and 12 cells.
    ASSERT_EQ(run(std::string(kSetup) + "m = T.new() m:setTiles({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4)"), "");
    EXPECT_EQ(eval("table.concat({m:getSize()}, 'x')"), "4x3");
    EXPECT_EQ(eval("table.concat(m:getTiles(), ',')"), "1,2,3,4,5,6,7,8,9,10,0,0") << "the last two cells are empty";
    ASSERT_EQ(run("m:setTiles({4, 0, [7] = 9}, 2)"), "")
        << "keys past the length are skipped, not written";
    EXPECT_EQ(eval("table.concat({m:getSize()}, 'x') .. ' ' .. table.concat(m:getTiles(), ',')"), "2x1 4,0");
}

TEST_F(SpriteFixture, TilesReadBackOneBasedWithZeroForEmpty)
{
    start();
    // Arguments are column, row, index. Column 3 lies outside the 2-wide map, so that write
    // changes nothing.
    ASSERT_EQ(run(std::string(kSetup) + "m = T.new() m:setSize(2, 2) m:setTileAtPosition(1, 2, 3) "
                                        "m:setTileAtPosition(2, 1, 5) m:setTileAtPosition(2, 2, 0) "
                                        "m:setTileAtPosition(3, 1, 7)"),
              "");
    // Cells come back row by row: (1,1)=0, (2,1)=5, (1,2)=3, (2,2)=0. The width follows as a
    // second result.
    EXPECT_EQ(eval("table.concat(({m:getTiles()})[1], ',') .. ' ' .. ({m:getTiles()})[2]"), "0,5,3,0 2");
    const struct {
        const char* at;
        const char* value;
    } cells[] = {
        {"2, 1", "5"},  {"1, 2", "3"}, {"2, 2", "nil"},  // set with index 0
        {"1, 1", "nil"},                                  // never set
        {"0, 1", "nil"}, {"3, 1", "nil"}, {"1, 3", "nil"}, {"-1, -1", "nil"},
        {"2.9, 1.2", "5"},  // truncated
    };
    for (const auto& c : cells)
        EXPECT_EQ(eval(std::string("m:getTileAtPosition(") + c.at + ")"), c.value) << c.at;
}

TEST_F(SpriteFixture, TileMapSizesAndCollisionRects)
{
    start();
    // Image 1 alone gives the 8 x 4 tile size; 3 columns by 2 rows then make 24 x 8 pixels.
    ASSERT_EQ(run(std::string(kSetup) + "t = g.imagetable.new(2) t:setImage(1, g.image.new(8, 4)) "
                                        "m = T.new() m:setImageTable(t) m:setTiles({1, 1, 0, 2, 0, 0}, 3)"),
              "");
    EXPECT_EQ(eval("table.concat({m:getTileSize()}, 'x') .. ' ' .. table.concat({m:getPixelSize()}, 'x')"),
              "8x4 24x8");
    EXPECT_EQ(eval("T.new():getTileSize()"), "nil");
    const char* rects = "local out = {} for i, r in ipairs(m:getCollisionRects(%s)) do "
                        "out[i] = table.concat({r.x, r.y, r.width, r.height}, ',') end return table.concat(out, ' ')";
    // eval() is given an expression, so the statements are wrapped in a function that is called at
    // once.
    auto collision = [&](const char* empty) {
        char script[400];
        snprintf(script, sizeof script, rects, empty);
        return eval(std::string("(function() ") + script + " end)()");
    };
    const std::string onlyUnset = collision("{}");
    // An error text would also pass the non-empty check below, so it is ruled out first.
    EXPECT_EQ(onlyUnset.find("error"), std::string::npos) << onlyUnset;
    EXPECT_NE(onlyUnset, "") << "every set cell is solid";
    EXPECT_EQ(collision("{1, 2}"), "") << "tiles 1 and 2 listed as empty leave nothing";
    // The two tiles of index 1 merge into one rect, measured in tiles from 0: 2 wide, not 16
    // pixels.
    EXPECT_EQ(collision("{2}"), "0.0,0.0,2.0,1.0");
    // A number in place of the table gives an empty list, not an error.
    EXPECT_EQ(eval("#m:getCollisionRects(5)"), "0");
}

TEST_F(SpriteFixture, TileMapArgumentErrors)
{
    start();
    const struct {
        const char* script;
        const char* message;
    } errors[] = {
        {"T.new():setTiles({1, 2}, 0)", "setTiles: width must be greater than 0 (got 0)"},
        {"T.new():setTiles({1, 2}, -3)", "setTiles: width must be greater than 0 (got -3)"},
        {"T.new():setTiles(5, 2)", "bad argument #1 to 'setTiles' (table expected, got number)"},
        {"T.new():setTiles({1, 'a'}, 2)", "setTiles: the array must hold numbers at number keys"},
        {"T.new():setImageTable(g.image.new(2, 2))", "quorvane.graphics.imagetable expected"},
        {"T.getSize({})", "quorvane.graphics.tilemap expected"},
        {"g.sprite.new():setTilemap(5)", "quorvane.graphics.tilemap expected"},
    };
    for (const auto& e : errors) {
        // The setup is repeated for each script, and the message is searched for as a part of the
        // error text.
        const std::string error = run(std::string(kSetup) + e.script);
        EXPECT_NE(error.find(e.message), std::string::npos) << e.script << ": " << error;
    }
}

}  // namespace
