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

struct Rendered {
    std::vector<uint16_t> samples;
    std::vector<RenderMark> marks;   // the mark heard at each output frame, each one once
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
    for (int64_t at = 0; at < FRAMES; at += piece) {
        const int n = static_cast<int>(std::min<int64_t>(piece, FRAMES - at));
        render.fill(r.samples.data() + 2 * at, n, at);
        for (int64_t h = at; h < at + n; ++h) {
            RenderMark mark;
            if (render.mark_at(h, mark) && (r.marks.empty() || r.marks.back().start != mark.start))
                r.marks.push_back(mark);
        }
    }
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

}  // namespace
