// SPDX-License-Identifier: MIT
// Rendering of a module for the engine's stream: libxmp renders one tick (a
// "frame") at a time, and the renderer reads the frames at the pitch rate into
// Allegro's unsigned 16-bit stereo, marking where each tick starts.
//
// Pitch is the rate at which the rendered frames are read: at 101 % the
// renderer reads 101 frames for every 100 it gives, so the tone and the tempo
// rise together, as on a turntable. (Allegro's own voice frequency steps in
// 1/256ths, too coarse for 1 % steps.) libxmp's tempo factor then makes the
// tempo the speed asked.
#pragma once
#include <xmp.h>

#include <cstddef>
#include <cstdint>

constexpr int MODULE_RENDER_RATE = 44100;

// Where a rendered tick starts in the output, and what it plays.
struct RenderMark {
    int64_t start;
    int32_t position, row, bpm;
    int32_t time_ms;   // the song's own time at the tick (the engine's reckoning, jumps included)
};

class ModuleRenderer {
public:
    // Takes a player just started on ctx (xmp_start_player at MODULE_RENDER_RATE).
    void begin(xmp_context ctx, int initial_bpm, bool loop, int pitch_percent, int speed_percent);
    // No player any more: silence from now on.
    void end();
    void set_rates(int pitch_percent, int speed_percent);
    // Forgets what was rendered and not yet read (the player has jumped).
    void drop_pending();
    // Writes `frames` frames; `at` numbers the first of them in the output.
    void fill(uint16_t* out, int frames, int64_t at);
    // The output frame where the song ended, or -1 while it goes on.
    int64_t end_at() const { return end_at_; }
    // The mark of the tick heard at output frame `heard`; false when none.
    // Marks before it are dropped.
    bool mark_at(int64_t heard, RenderMark& mark);
    // An output frame after `heard` before which what is heard (position,
    // row, BPM) stays as it is: where it changes or the song ends, when that is
    // rendered; else the end of the row being rendered (its ticks so far, the
    // rest of the same length: a row's speed and BPM are set at its first
    // tick), and never before the end of what is rendered.
    int64_t next_change(int64_t heard) const;

private:
    static constexpr size_t MARK_CAPACITY = 1024;   // ticks in flight: at least 8 frames each

    void apply_tempo();
    // Writes one output frame at the pitch rate.
    void step(uint16_t* out, int64_t at);
    bool next_tick(int64_t at);
    void pull_frame(int16_t f[2], int64_t at);
    void push_mark(const RenderMark& m);

    xmp_context ctx_ = nullptr;
    bool loop_ = false;
    int pitch_ = 100, speed_ = 100;
    const int16_t* pending_ = nullptr;   // rest of the last tick
    int pending_frames_ = 0;
    int16_t cur_[2] = {}, next_[2] = {};  // the rendered frames the read position lies between
    int phase_ = 0;                      // read position past cur_, in hundredths of a frame
    bool primed_ = false;
    bool rendered_to_end_ = false;
    int64_t end_at_ = -1;
    double tempo_factor_ = 1.0;
    double tick_base_ = 0;
    int bpm_ = 125;
    int64_t filled_to_ = 0;                       // the output frames written
    int64_t tick_start_ = 0;                      // the last tick rendered: its mark,
    int tick_frames_ = 0, tick_of_row_ = 0, ticks_per_row_ = 0;   // length, place in its row
    RenderMark marks_[MARK_CAPACITY] = {};
    size_t mark_first_ = 0, mark_count_ = 0;
};
