// SPDX-License-Identifier: MIT
// The renderer against libxmp's own frames, in pieces of any length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/module_engine.h"
#include "modules/module_render.h"

namespace {

const std::string FIXTURES = std::string(VINYLOX_FIXTURES) + "/modules/";
constexpr int64_t FRAMES = 5 * MODULE_RENDER_RATE;

// The engine asks for marks this far behind what it has rendered: the stream's length.
constexpr int64_t HEARD_LAG = 4096;

// What was asked of next_change: the frame heard, the answer, the frames rendered.
struct ChangeAsked {
    int64_t heard, change, rendered;
};

struct Rendered {
    std::vector<uint16_t> samples;
    std::vector<RenderMark> marks;   // the mark heard at each output frame, each one once
    std::vector<ChangeAsked> changes;
};

// The first FRAMES frames of the module at `pitch`, asked for `piece` frames at a time.
Rendered render(const std::string& path, int piece, int pitch) {
    Rendered r;
    Module* m = module_load(path.c_str());
    EXPECT_NE(m, nullptr);
    if (!m) return r;
    xmp_start_player(m->player, MODULE_RENDER_RATE, 0);
    xmp_module_info mi;
    xmp_get_module_info(m->player, &mi);
    ModuleRenderer render;
    render.begin(m->player, mi.mod->bpm, false, pitch, pitch);
    r.samples.resize(2 * FRAMES);
    int64_t heard = 0;
    auto hear_until = [&](int64_t end) {
        for (; heard < end; ++heard) {
            RenderMark mark;
            if (render.mark_at(heard, mark) && (r.marks.empty() || r.marks.back().start != mark.start))
                r.marks.push_back(mark);
        }
    };
    for (int64_t at = 0; at < FRAMES; at += piece) {
        const int n = static_cast<int>(std::min<int64_t>(piece, FRAMES - at));
        render.fill(r.samples.data() + 2 * at, n, at);
        if (at + n - HEARD_LAG <= heard) continue;
        hear_until(at + n - HEARD_LAG);
        r.changes.push_back({heard - 1, render.next_change(heard - 1), at + n});
    }
    hear_until(FRAMES);
    xmp_end_player(m->player);
    module_destroy(m);
    return r;
}

// libxmp's ticks one after the other, in Allegro's unsigned samples.
std::vector<uint16_t> libxmp_frames(const std::string& path) {
    std::vector<uint16_t> out;
    Module* m = module_load(path.c_str());
    EXPECT_NE(m, nullptr);
    if (!m) return out;
    xmp_start_player(m->player, MODULE_RENDER_RATE, 0);
    xmp_frame_info fi;
    while (out.size() < 2 * FRAMES && xmp_play_frame(m->player) == 0) {
        xmp_get_frame_info(m->player, &fi);
        const auto* s = static_cast<const int16_t*>(fi.buffer);
        for (int k = 0; k < fi.buffer_size / 2; ++k) out.push_back(static_cast<uint16_t>(s[k]) ^ 0x8000);
    }
    out.resize(2 * FRAMES);
    xmp_end_player(m->player);
    module_destroy(m);
    return out;
}

TEST(ModuleRender, PiecesOfAnyLengthGiveTheSameSoundAndMarks) {
    for (const char* name : {"mph.xm", "tuxr.mod"}) {
        SCOPED_TRACE(name);
        const std::string path = FIXTURES + name;
        // One frame at a time is the plain frame-by-frame reading.
        const Rendered one = render(path, 1, 100);
        ASSERT_GT(one.marks.size(), 100u);
        // At the song's own pitch the output is libxmp's frames, none lost or repeated.
        EXPECT_TRUE(one.samples == libxmp_frames(path));
        for (int piece : {2, 3, 441, 1024, 2048, 5000}) {
            SCOPED_TRACE(piece);
            const Rendered r = render(path, piece, 100);
            EXPECT_TRUE(r.samples == one.samples);
            ASSERT_EQ(r.marks.size(), one.marks.size());
            for (size_t k = 0; k < r.marks.size(); ++k) {
                EXPECT_EQ(r.marks[k].start, one.marks[k].start);
                EXPECT_EQ(r.marks[k].row, one.marks[k].row);
                EXPECT_EQ(r.marks[k].position, one.marks[k].position);
            }
        }
        // Off the song's pitch, pieces do not change what is read either.
        EXPECT_TRUE(render(path, 2048, 103).samples == render(path, 1, 103).samples);
    }
}

// The change told is the first later mark that shows something else once it
// is rendered; before that, a frame past what is rendered and never past the change.
TEST(ModuleRender, TheNextChangeIsNeverLate) {
    // mph.xm's rows last longer than the engine renders ahead, the others' less.
    const struct {
        const char* name;
        bool long_rows;
    } songs[] = {{"mph.xm", true}, {"tuxr.mod", false}, {"autonom.s3m", false}};
    for (const auto& [name, long_rows] : songs) {
        for (int pitch : {100, 97, 130}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(pitch));
            const std::string path = FIXTURES + name;
            const Rendered one = render(path, 1, pitch);
            const Rendered big = render(path, 2048, pitch);
            ASSERT_GT(big.changes.size(), 50u);
            int foreseen = 0;
            for (const ChangeAsked& c : big.changes) {
                size_t now = 0;
                while (now + 1 < one.marks.size() && one.marks[now + 1].start <= c.heard) ++now;
                size_t k = now + 1;
                while (k < one.marks.size() && one.marks[k].position == one.marks[now].position &&
                       one.marks[k].row == one.marks[now].row && one.marks[k].bpm == one.marks[now].bpm)
                    ++k;
                if (k == one.marks.size()) continue;   // past the frames looked at
                const int64_t actual = one.marks[k].start;
                if (actual < c.rendered) {
                    EXPECT_EQ(c.change, actual) << "heard " << c.heard;
                } else {
                    EXPECT_GE(c.change, c.rendered) << "heard " << c.heard;
                    EXPECT_LE(c.change, actual) << "heard " << c.heard;
                    if (c.change > c.rendered) ++foreseen;
                }
            }
            // Long rows' ends are foreseen past what is rendered, not only bounded by it.
            if (long_rows) {
                EXPECT_GT(foreseen, static_cast<int>(big.changes.size() / 4));
            }
        }
    }
}

}  // namespace
