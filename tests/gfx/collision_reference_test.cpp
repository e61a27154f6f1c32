// The collision world against a plain reference model of itself on
// generated scenes: cells as an ordered map of item lists in the order the
// items joined them, every question answered by walking those cells in row
// order, and every move resolved step by step as the world's rules say. The
// world's answers (positions, every field of every collision record, the
// order of every query's results) must be the model's, bit for bit, however
// the world finds its cells, items and sprites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "base/mem.h"
#include "gfx/collision.h"
#include "gfx/sprite.h"
#include "platform_double.h"

namespace {

// The response is kept in the low two bits of userdata, which holds a small number here and not an
// address. World and model call this same function, so they cannot differ over the response
// itself.
CollisionResponseType responseOf(LCDSprite* s, LCDSprite*)
{
    return static_cast<CollisionResponseType>(reinterpret_cast<intptr_t>(s->userdata) & 3);
}

// Floats on purpose: the model has to round as the world does, or the comparison bit for bit would
// fail on the last digit.
struct Rect {
    float x, y, w, h;
};

// The limits are applied before the conversion because turning a floating value outside the range
// of int into an int is undefined. A cell of 40000 becomes 32767.
int clampCell(double v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : static_cast<int>(v)); }

// Both ends belong to the range. One whose end lies before its start holds no cell.
struct Cells {
    int x0, y0, x1, y1;
};

// Cells are 32 wide and counted from 1. A rect from 0 to 32 gives floor(0) + 1 = 1 and ceil(1) =
// 1, a single cell; one from 30 to 40 gives 1 and 2. An edge lying exactly on a border does not
// reach the next cell, and a rect of no width at 32 gives 2 to 1, an empty range.
Cells cellsOf(const Rect& r)
{
    return Cells{clampCell(std::floor(r.x / 32.0f) + 1), clampCell(std::floor(r.y / 32.0f) + 1),
                 clampCell(std::ceil((r.x + r.w) / 32.0f)), clampCell(std::ceil((r.y + r.h) / 32.0f))};
}

// The test is one-sided: what a collides with against the groups of b, so swapping the arguments
// can change the answer. Two zeros meet, but a zero on one side only does not.
bool masksMeet(const LCDSprite* a, const LCDSprite* b)
{
    return (a->collidesWithMask & b->groupMask) != 0 || (a->collidesWithMask == 0 && b->groupMask == 0);
}

// One record of a move as the model makes it; the world's CollisionInfo
// is compared field by field.
struct Hit {
    LCDSprite* other;
    CollisionInfo info; // item and other left null: the comparator reads only numbers
};

// Holds each sprite's rect and, derived from it, the lists of the cells it lies in. The two must
// agree, since leaving looks up the cells from the recorded rect; that is why changes go through
// add, remove and update alone. The queries and check only read.
class Model {
public:
    void add(LCDSprite* s, const Rect& r)
    {
        rects[s] = r;
        // The second range is empty, so no cell is exempt and the sprite joins all of its cells.
        join(s, cellsOf(r), Cells{0, 0, -1, -1});
    }
    void remove(LCDSprite* s)
    {
        // The rect must still be there at this point, as it tells which cells to leave.
        leave(s, cellsOf(rects[s]), Cells{0, 0, -1, -1});
        rects.erase(s);
    }
    void update(LCDSprite* s, const Rect& r)
    {
        Rect& old = rects[s];
        // An unchanged rect must not touch the lists, because their order is part of every answer.
        if (old.x == r.x && old.y == r.y && old.w == r.w && old.h == r.h) return;
        Cells from = cellsOf(old), to = cellsOf(r);
        // Cells in both ranges are neither left nor joined, so the sprite keeps its place in their
        // lists. Going from columns 1 to 2 to columns 2 to 3 it leaves 1, goes to the end of 3 and
        // stays where it was in 2. Leaving and rejoining all of them would put it last everywhere
        // and change the order of later results.
        leave(s, from, to);
        join(s, to, from);
        old = r;
    }

    // The items of the cells of the range in row order, each once.
    std::vector<LCDSprite*> gather(const Cells& c) const
    {
        std::vector<LCDSprite*> out;
        std::set<LCDSprite*> seen;
        // Keys sort by row and then column, so the walk can start at the first corner and stop
        // once the row is past the end.
        for (auto it = cells.lower_bound({c.y0, c.x0}); it != cells.end() && it->first.first <= c.y1; ++it) {
            // Between those ends the map also holds cells of the same rows beside the range. They
            // are stepped over and do not end the walk, as later rows may lie inside again.
            if (it->first.second < c.x0 || it->first.second > c.x1) continue;
            // A sprite in several cells takes the position of its first appearance.
            for (LCDSprite* s : it->second)
                if (seen.insert(s).second) out.push_back(s);
        }
        return out;
    }

    std::vector<LCDSprite*> queryRect(const Rect& q) const
    {
        std::vector<LCDSprite*> out;
        // The cells only narrow the choice: a sprite can share a cell with the rect without
        // meeting it, so the exact test follows.
        for (LCDSprite* s : gather(cellsOf(q)))
            if (overlaps(rects.at(s), q)) out.push_back(s);
        return out;
    }

    std::vector<LCDSprite*> overlapping(LCDSprite* a) const
    {
        std::vector<LCDSprite*> out;
        const Rect& r = rects.at(a);
        for (LCDSprite* s : gather(cellsOf(r)))
            if (s != a && masksMeet(a, s) && overlaps(rects.at(s), r)) out.push_back(s);
        return out;
    }

    // Where the sprite's rect ends moving toward the goal, and its records.
    std::pair<float, float> check(LCDSprite* s, float gx, float gy, std::vector<Hit>* hits) const
    {
        // The size for every projection comes from this rect, while the position it starts from
        // changes with the responses.
        const Rect start = rects.at(s);
        std::vector<LCDSprite*> visited{s};
        std::vector<Hit> cols = project(s, 0, visited, start.x, start.y, start, gx, gy);
        int passes = 0;
        while (!cols.empty()) {
            // Only the first hit is resolved in each pass, as its response may change the path and
            // make the rest wrong. It is copied because cols is replaced below.
            Hit c = cols.front();
            visited.push_back(c.other);
            hits->push_back(c);
            Hit& h = hits->back();
            // A bounce may return to a sprite met earlier, so two facing sprites could keep the
            // mover going for ever. The record numbered 128 ends the move at its touch point,
            // before its slide or bounce fields are filled in.
            if (++passes >= 128) return {h.info.touchX, h.info.touchY};
            bool moving = h.info.moveX != 0.0f || h.info.moveY != 0.0f;
            switch (h.info.responseType) {
            // An overlap does not deflect: the path is taken again from the original start, even
            // after an earlier slide, toward the goal as it stands. The other sprite is now in
            // visited and cannot be hit again.
            case kCollisionTypeOverlap:
                cols = project(s, 0, visited, start.x, start.y, start, gx, gy);
                break;
            // The travel left after the touch is mirrored on the axis of the normal. With touch x
            // 10, goal x 16 and a normal along x, the remaining 6 becomes -6 and the new goal is
            // 4, while y keeps its goal.
            case kCollisionTypeBounce: {
                float bx = h.info.touchX, by = h.info.touchY;
                if (moving) {
                    float rx = gx - h.info.touchX, ry = gy - h.info.touchY;
                    if (h.info.normalX == 0.0f)
                        ry = -ry;
                    else
                        rx = -rx;
                    bx += rx;
                    by += ry;
                }
                h.info.bounceX = gx = bx;
                h.info.bounceY = gy = by;
                // Mode 1 bars only the sprite just hit, so that a bounce can come back to an
                // earlier one.
                cols = project(s, 1, visited, h.info.touchX, h.info.touchY, start, gx, gy);
                break;
            }
            case kCollisionTypeFreeze:
                return {h.info.touchX, h.info.touchY};
            // The slide. The goal is held at the touch on the axis of the normal and kept on the
            // other: touch (10, 3), goal (16, 8) and a normal along x give (10, 8). Without any
            // travel the goal becomes the touch point on both axes.
            default:
                if (!moving) {
                    gx = h.info.touchX;
                    gy = h.info.touchY;
                } else if (h.info.normalX != 0.0f) {
                    gx = h.info.touchX;
                } else {
                    gy = h.info.touchY;
                }
                h.info.slideX = gx;
                h.info.slideY = gy;
                cols = project(s, 0, visited, h.info.touchX, h.info.touchY, start, gx, gy);
                break;
            }
        }
        // The goal here is the one left by the slides and bounces, not necessarily the one asked
        // for.
        return {gx, gy};
    }

    std::map<LCDSprite*, Rect> rects;

private:
    static bool overlaps(const Rect& a, const Rect& b)
    {
        // Strict comparisons: rects that share only an edge do not overlap.
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    }

    void join(LCDSprite* s, const Cells& to, const Cells& except)
    {
        for (int cy = to.y0; cy <= to.y1; ++cy)
            for (int cx = to.x0; cx <= to.x1; ++cx)
                if (!inside(except, cx, cy)) cells[{cy, cx}].push_back(s);
    }
    void leave(LCDSprite* s, const Cells& from, const Cells& except)
    {
        for (int cy = from.y0; cy <= from.y1; ++cy) {
            for (int cx = from.x0; cx <= from.x1; ++cx) {
                if (inside(except, cx, cy)) continue;
                auto it = cells.find({cy, cx});
                // A missing cell means that the recorded rects and the lists no longer agree. The
                // assertion ends only this function, but the test is marked as failed.
                ASSERT_NE(it, cells.end());
                std::vector<LCDSprite*>& list = it->second;
                for (size_t i = 0; i < list.size(); ++i)
                    if (list[i] == s) {
                        list.erase(list.begin() + static_cast<long>(i));
                        break;
                    }
                // The list is a reference into the entry erased here, so it must not be used after
                // this.
                if (list.empty()) cells.erase(it);
            }
        }
    }
    static bool inside(const Cells& c, int cx, int cy) { return cx >= c.x0 && cx <= c.x1 && cy >= c.y0 && cy <= c.y1; }

    // The pair rule of a move of the rect (x, y, r.w, r.h) toward the goal.
    static bool collide(float x1, float y1, float w1, float h1, const Rect& o, float gx, float gy, CollisionInfo* c)
    {
        float dx = gx - x1, dy = gy - y1;
        // The other rect is grown by the mover's size and taken relative to its corner, which
        // reduces the mover to a point at the origin and its move to a segment. A mover 10 wide at
        // 0 and an other 5 wide at 20 give x = 10 and w = 15: contact after 10.
        float x = o.x - x1 - w1, y = o.y - y1 - h1, w = w1 + o.w, h = h1 + o.h;
        float t1, t2, nx1, ny1, nx2, ny2;
        auto sign = [](float v) {
            // The fraction is dropped before the sign is taken, so a push of less than one whole
            // unit has a normal of 0: 0.4 gives 0 and -1.5 gives -1.
            double t = std::trunc(static_cast<double>(v));
            return t > 0 ? 1.0f : (t < 0 ? -1.0f : 0.0f);
        };
        // The origin lies inside the grown rect by more than a small margin, so the two overlap
        // before the move.
        if (-x > 1e-5f && -y > 1e-5f && x + w > 1e-5f && y + h > 1e-5f) {
            // On each axis the nearer side is the shortest way out. Two 10 x 10 rects with the
            // other 7 to the right give px = -3 and py = 10, and ti becomes minus the shared area,
            // -30.
            float px = std::fabs(x) < std::fabs(x + w) ? x : x + w;
            float py = std::fabs(y) < std::fabs(y + h) ? y : y + h;
            c->ti = -std::fmin(w1, std::fabs(px)) * std::fmin(h1, std::fabs(py));
            c->overlaps = 1;
            // With no travel there is no segment to cut, so the mover is pushed out along the
            // shorter way. In the example that is px = -3: the normal is (-1, 0) and the touch
            // lies 3 to the left.
            if (dx == 0.0f && dy == 0.0f) {
                if (std::fabs(px) < std::fabs(py))
                    py = 0.0f;
                else
                    px = 0.0f;
                c->normalX = sign(px);
                c->normalY = sign(py);
                c->touchX = x1 + px;
                c->touchY = y1 + py;
                return true;
            }
            // The low limit lets the line run back behind the start, to where the mover would have
            // entered the other rect. The touch point can therefore lie against the direction of
            // travel.
            t1 = -2147483648.0f;
            t2 = 1.0f;
            if (!cw_rect_getSegmentIntersectionIndices(x, y, w, h, 0, 0, dx, dy, &t1, &t2, &nx1, &ny1, &nx2, &ny2))
                return false;
        } else {
            // The whole line is tested first, and the condition below then decides which crossings
            // belong to this move.
            t1 = -3.4028235e38f;
            t2 = 3.4028235e38f;
            if (!cw_rect_getSegmentIntersectionIndices(x, y, w, h, 0, 0, dx, dy, &t1, &t2, &nx1, &ny1, &nx2, &ny2))
                return false;
            // Contact exactly at the goal is not a hit. A value just below 0 is let through, so
            // that rounding does not lose a sprite the mover already touches.
            if (!(t1 < 1.0f && (t1 + 1e-5f > 0.0f || (t1 == 0.0f && t2 > 0.0f)))) return false;
            c->ti = t1;
            c->overlaps = 0;
        }
        c->normalX = nx1;
        c->normalY = ny1;
        c->touchX = x1 + dx * t1;
        c->touchY = y1 + dy * t1;
        return true;
    }

    std::vector<Hit> project(LCDSprite* s, int bounceMode, const std::vector<LCDSprite*>& visited, float x, float y,
                             const Rect& r, float gx, float gy) const
    {
        // The box around the mover at both ends of its path, so each cell it can cross is
        // searched. It may take in more than the path on a diagonal.
        Rect search{std::fmin(gx, x), std::fmin(gy, y), 0, 0};
        search.w = std::fmax(gx + r.w, x + r.w) - search.x;
        search.h = std::fmax(gy + r.h, y + r.h) - search.y;
        // The far edges are used directly. Adding the width back to the corner could round across
        // a cell border and bring in a different range.
        Cells c{clampCell(std::floor(search.x / 32.0f) + 1), clampCell(std::floor(search.y / 32.0f) + 1),
                clampCell(std::ceil(std::fmax(gx + r.w, x + r.w) / 32.0f)),
                clampCell(std::ceil(std::fmax(gy + r.h, y + r.h) / 32.0f))};
        std::vector<Hit> out;
        for (LCDSprite* o : gather(c)) {
            if (o == s || !masksMeet(s, o)) continue;
            bool skipped = bounceMode == 0 ? std::find(visited.begin(), visited.end(), o) != visited.end()
                                           : visited.back() == o;
            if (skipped) continue;
            // The empty braces set the record to zero. Slide and bounce fields that the response
            // does not fill stay 0 and are compared like the others, so the world's records need
            // zeros there too.
            Hit h{o, {}};
            const Rect& other = rects.at(o);
            if (!collide(x, y, r.w, r.h, other, gx, gy, &h.info)) continue;
            h.info.moveX = gx - x;
            h.info.moveY = gy - y;
            h.info.itemRect = QVRect{x, y, r.w, r.h};
            h.info.otherRect = QVRect{other.x, other.y, other.w, other.h};
            // Asked for the colliding pairs only. A sprite without a response function freezes.
            h.info.responseType = s->collisionResponse != nullptr ? s->collisionResponse(s, o) : kCollisionTypeFreeze;
            // A new hit goes behind those that compare equal to it, so ties keep the order in
            // which gather found the sprites.
            size_t at = 0;
            while (at < out.size() && cw_sortByTiAndDistance(&h.info, &out[at].info) >= 0) ++at;
            out.insert(out.begin() + static_cast<long>(at), h);
        }
        return out;
    }

    std::map<std::pair<int, int>, std::vector<LCDSprite*>> cells; // by (row, column): row order
};

// The rect query returns collision items, so each is turned into its sprite and the order is kept
// for the comparison.
std::vector<LCDSprite*> spritesOf(const QVPtrArray* items)
{
    std::vector<LCDSprite*> out;
    for (uint32_t i = 0; i < items->count; ++i) out.push_back(static_cast<CollisionItem*>(items->data[i])->sprite);
    return out;
}

// Frames of sprites of many sizes moving about with every response and a
// few masks, some growing, leaving and coming back, in worlds of a few
// densities; between frames, rect and overlap questions.
TEST(CollisionReferenceTest, MovesAndQueriesMatchTheModelOnGeneratedScenes)
{
    qvtest::resetPlatform();
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        // The same 150 sprites spread over sides of 270 to 870, so the early seeds are crowded and
        // the later ones sparse.
        const float side = 150.0f + 120.0f * static_cast<float>(seed);
        std::uniform_real_distribution<float> pos(-20.0f, side), step(-9.0f, 9.0f), unit(0.0f, 1.0f);
        std::uniform_int_distribution<int> size(2, 48), response(0, 3), mask(0, 3);
        CollisionWorld* world = newCollisionWorld();
        ASSERT_NE(world, nullptr);
        Model model;
        size_t records = 0, overlapping = 0, byType[4] = {};
        // A deque does not move its elements when it grows at the end. The lists below, the model
        // and the world can keep pointers to the sprites.
        std::deque<LCDSprite> store;
        std::vector<LCDSprite*> live, gone;
        auto place = [&](LCDSprite* s, float x, float y, float w, float h) {
            LCDSprite_setSize(s, static_cast<int>(w), static_cast<int>(h));
            s->width = w;
            s->height = h;
            // The collide rect covers the whole sprite. With the centre set to (0, 0), the
            // position is also the corner of that rect, so the result of a move can be used as a
            // position directly.
            LCDSprite_setCollideRect(s, QVRect{0, 0, w, h});
            LCDSprite_setPosition(s, x, y);
        };
        // The model is given the rect that the sprite code reports, not the numbers passed to
        // place, so both sides start from the same floats.
        auto rectOf = [](LCDSprite* s) {
            QVRect r = LCDSprite_getScreenCollideRect(s);
            return Rect{r.x, r.y, r.width, r.height};
        };
        for (int i = 0; i < 150; ++i) {
            store.emplace_back();
            LCDSprite* s = &store.back();
            LCDSprite_init(s);
            LCDSprite_setCenter(s, 0, 0);
            place(s, pos(rng), pos(rng), static_cast<float>(size(rng)), static_cast<float>(size(rng)));
            s->userdata = reinterpret_cast<void*>(static_cast<intptr_t>(response(rng)));
            // Every seventh sprite gets no function and so takes the freezing default.
            if (i % 7 != 0) LCDSprite_setCollisionFilterFunction(s, responseOf);
            // Both masks include 0, which brings up the rule for two zeros.
            LCDSprite_setGroupMembershipMask(s, static_cast<uint32_t>(mask(rng)));
            LCDSprite_setCollisionMask(s, static_cast<uint32_t>(mask(rng)));
            ASSERT_NE(collisionWorld_addSprite(world, s), nullptr);
            // World and model must take in the sprites in the same order, as the order of joining
            // shows in the results.
            model.add(s, rectOf(s));
            live.push_back(s);
        }
        for (int frame = 0; frame < 12; ++frame) {
            SCOPED_TRACE(::testing::Message() << "frame " << frame);
            for (LCDSprite* s : live) {
                const Rect r = rectOf(s);
                // Mostly small steps, now and then a long one or none.
                float u = unit(rng);
                // One move in ten stays put and one in ten goes up to 72 units on an axis, more
                // than two cells. A move to the own position is the case that pushes overlapping
                // sprites apart.
                float gx = r.x + (u < 0.1f ? 0.0f : (u < 0.2f ? 8.0f * step(rng) : step(rng)));
                float gy = r.y + (u < 0.1f ? 0.0f : (u < 0.2f ? 8.0f * step(rng) : step(rng)));
                std::vector<Hit> expected;
                // Asking the model changes nothing in it. Its rect is updated further down, once
                // the sprite has its new position.
                auto [ex, ey] = model.check(s, gx, gy, &expected);
                float ax, ay;
                QVPtrArray* cols = nullptr;
                ASSERT_EQ(collisionWorld_move(world, s, gx, gy, &ax, &ay, &cols), 1);
                // Comparing the bytes also tells 0 from -0, which a plain comparison would accept.
                ASSERT_EQ(std::memcmp(&ax, &ex, sizeof ax), 0) << ax << " " << ex;
                ASSERT_EQ(std::memcmp(&ay, &ey, sizeof ay), 0) << ay << " " << ey;
                // The counts must agree first, since the loop below uses one index for both lists.
                ASSERT_EQ(cols->count, expected.size());
                records += expected.size();
                for (const Hit& h : expected) {
                    ++byType[h.info.responseType & 3];
                    overlapping += h.info.overlaps;
                }
                for (uint32_t i = 0; i < cols->count; ++i) {
                    const CollisionInfo* got = static_cast<const CollisionInfo*>(cols->data[i]);
                    const CollisionInfo& want = expected[i].info;
                    ASSERT_EQ(got->item->sprite, s);
                    ASSERT_EQ(got->other->sprite, expected[i].other) << "record " << i;
                    ASSERT_EQ(got->responseType, want.responseType) << "record " << i;
                    ASSERT_EQ(got->overlaps, want.overlaps) << "record " << i;
                    // Every number, bit for bit.
                    const float gotNumbers[] = {got->ti, got->moveX, got->moveY, got->normalX, got->normalY,
                                                got->touchX, got->touchY, got->itemRect.x, got->itemRect.y,
                                                got->itemRect.width, got->itemRect.height, got->otherRect.x,
                                                got->otherRect.y, got->otherRect.width, got->otherRect.height,
                                                got->slideX, got->slideY, got->bounceX, got->bounceY};
                    const float wantNumbers[] = {want.ti, want.moveX, want.moveY, want.normalX, want.normalY,
                                                 want.touchX, want.touchY, want.itemRect.x, want.itemRect.y,
                                                 want.itemRect.width, want.itemRect.height, want.otherRect.x,
                                                 want.otherRect.y, want.otherRect.width, want.otherRect.height,
                                                 want.slideX, want.slideY, want.bounceX, want.bounceY};
                    for (size_t k = 0; k < std::size(gotNumbers); ++k)
                        ASSERT_EQ(std::memcmp(&gotNumbers[k], &wantNumbers[k], sizeof(float)), 0)
                            << "record " << i << " number " << k << ": " << gotNumbers[k] << " " << wantNumbers[k];
                }
                LCDSprite_setPosition(s, ax, ay);
                model.update(s, rectOf(s));
            }
            // Some sprites change size, leave or come back.
            for (int k = 0; k < 12; ++k) {
                // Of the twelve turns, three remove a sprite, three bring one back and six resize
                // one. While no sprite is gone, the turn for a return resizes instead.
                if (k % 4 == 3 && !live.empty()) {
                    size_t i = rng() % live.size();
                    collisionWorld_removeSprite(world, live[i]);
                    model.remove(live[i]);
                    gone.push_back(live[i]);
                    live.erase(live.begin() + static_cast<long>(i));
                } else if (k % 4 == 2 && !gone.empty()) {
                    LCDSprite* s = gone.back();
                    gone.pop_back();
                    // A returning sprite gets a new place and size before it is added, and it
                    // joins the end of each cell list like a new one.
                    place(s, pos(rng), pos(rng), static_cast<float>(size(rng)), static_cast<float>(size(rng)));
                    ASSERT_NE(collisionWorld_addSprite(world, s), nullptr);
                    model.add(s, rectOf(s));
                    live.push_back(s);
                } else if (!live.empty()) {
                    LCDSprite* s = live[rng() % live.size()];
                    const Rect r = rectOf(s);
                    // The corner stays and only the size changes, so the sprite enters or leaves
                    // cells on its right and lower sides.
                    place(s, r.x, r.y, static_cast<float>(size(rng)), static_cast<float>(size(rng)));
                    ASSERT_EQ(collisionWorld_updateSprite(world, s), 1);
                    model.update(s, rectOf(s));
                }
            }
            for (int q = 0; q < 10; ++q) {
                // The sides run from 8 to 192, so a query covers up to several cells each way.
                Rect r{pos(rng), pos(rng), 4.0f * static_cast<float>(size(rng)), 4.0f * static_cast<float>(size(rng))};
                EXPECT_EQ(spritesOf(collisionWorld_queryRect(world, r.x, r.y, r.w, r.h)), model.queryRect(r));
            }
            for (LCDSprite* s : live) {
                QVPtrArray* got = cw_spritesOverlappingSprite(world, s);
                ASSERT_NE(got, nullptr);
                // This array holds sprites directly, unlike the rect query, whose entries are
                // items.
                EXPECT_EQ(std::vector<LCDSprite*>(reinterpret_cast<LCDSprite**>(got->data),
                                                  reinterpret_cast<LCDSprite**>(got->data) + got->count),
                          model.overlapping(s));
            }
        }
        // The scenes collide in every way they can.
        EXPECT_GT(records, 150u);
        for (int type = 0; type < 4; ++type) EXPECT_GT(byType[type], 10u) << "response " << type;
        EXPECT_GT(overlapping, 10u);
        // The world's contents are released first and then the world itself. The sprites outlive
        // it, as store is destroyed at the end of the loop body.
        finalizeCollsionWorld(world);
        qv_free(world);
    }
}

} // namespace
