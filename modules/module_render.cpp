// SPDX-License-Identifier: MIT
#include "modules/module_render.h"

#include <algorithm>

namespace {

constexpr uint16_t SILENCE = 0x8000;   // Allegro's samples are unsigned

// libxmp's tick length in frames is tick_base * tempo factor / BPM. Below 8
// frames a tick divides by zero inside libxmp, above 6146 the factor is
// refused; the factor is kept inside these bounds with room to spare, the short
// end for the fastest BPM a module can ask for.
constexpr double STANDARD_TICK_BASE = MODULE_RENDER_RATE * 2.5;
constexpr double SHORTEST_TICK = 12;
constexpr double LONGEST_TICK = 6000;
constexpr double FASTEST_BPM = 255;

int16_t between(int16_t a, int16_t b, int phase) { return static_cast<int16_t>(a + (b - a) * phase / 100); }

}  // namespace

void ModuleRenderer::begin(xmp_context ctx, int initial_bpm, bool loop, int pitch_percent, int speed_percent) {
    ctx_ = ctx;
    loop_ = loop;
    bpm_ = initial_bpm;
    tick_base_ = STANDARD_TICK_BASE;
    tempo_factor_ = -1;   // the factor is a setting of the module: set it anew
    pending_ = nullptr;
    pending_frames_ = 0;
    primed_ = false;
    phase_ = 0;
    rendered_to_end_ = false;
    end_at_ = -1;
    mark_first_ = mark_count_ = 0;
    tick_start_ = tick_frames_ = tick_of_row_ = ticks_per_row_ = 0;
    set_rates(pitch_percent, speed_percent);
}

void ModuleRenderer::end() {
    ctx_ = nullptr;
    pending_ = nullptr;
    pending_frames_ = 0;
    primed_ = false;
    phase_ = 0;
    end_at_ = -1;
    mark_first_ = mark_count_ = 0;
    tick_start_ = tick_frames_ = tick_of_row_ = ticks_per_row_ = 0;
}

void ModuleRenderer::set_rates(int pitch_percent, int speed_percent) {
    pitch_ = pitch_percent;
    speed_ = speed_percent;
    apply_tempo();
}

void ModuleRenderer::drop_pending() {
    pending_ = nullptr;
    pending_frames_ = 0;
}

void ModuleRenderer::apply_tempo() {
    if (!ctx_) return;
    double wanted = double(pitch_) / double(speed_);
    double lowest = SHORTEST_TICK * FASTEST_BPM / tick_base_;
    double highest = LONGEST_TICK * std::max(bpm_, 1) / tick_base_;
    double factor = std::clamp(wanted, lowest, std::max(lowest, highest));
    if (factor != tempo_factor_ && xmp_set_tempo_factor(ctx_, factor) == 0) tempo_factor_ = factor;
}

void ModuleRenderer::push_mark(const RenderMark& m) {
    if (mark_count_ == MARK_CAPACITY) {
        mark_first_ = (mark_first_ + 1) % MARK_CAPACITY;
        --mark_count_;
    }
    marks_[(mark_first_ + mark_count_) % MARK_CAPACITY] = m;
    ++mark_count_;
}

// Renders the next tick; false when the song has ended.
bool ModuleRenderer::next_tick(int64_t at) {
    if (!ctx_ || rendered_to_end_) return false;
    xmp_frame_info fi;
    bool over = xmp_play_frame(ctx_) != 0;
    if (!over) {
        xmp_get_frame_info(ctx_, &fi);
        over = !loop_ && fi.loop_count > 0;
    }
    if (over) {
        rendered_to_end_ = true;
        end_at_ = at;
        return false;
    }
    int frames = fi.buffer_size / 4;
    push_mark({at, fi.pos, fi.row, fi.bpm, fi.time});
    tick_start_ = at;
    tick_frames_ = frames;
    tick_of_row_ = fi.frame;
    ticks_per_row_ = fi.speed;
    pending_ = static_cast<const int16_t*>(fi.buffer);
    pending_frames_ = frames;
    if (frames > 0 && fi.bpm > 0 && tempo_factor_ > 0) tick_base_ = double(frames) * fi.bpm / tempo_factor_;
    if (fi.bpm != bpm_) {
        bpm_ = fi.bpm;
        apply_tempo();
    }
    return true;
}

// The next rendered frame into f; silence once the song has ended.
void ModuleRenderer::pull_frame(int16_t f[2], int64_t at) {
    if (pending_frames_ == 0 && !next_tick(at)) {
        f[0] = f[1] = 0;
        return;
    }
    f[0] = pending_[0];
    f[1] = pending_[1];
    pending_ += 2;
    --pending_frames_;
}

void ModuleRenderer::step(uint16_t* out, int64_t at) {
    if (!primed_) {
        pull_frame(cur_, at);
        pull_frame(next_, at);
        primed_ = true;
    }
    out[0] = static_cast<uint16_t>(between(cur_[0], next_[0], phase_)) ^ SILENCE;
    out[1] = static_cast<uint16_t>(between(cur_[1], next_[1], phase_)) ^ SILENCE;
    for (phase_ += pitch_; phase_ >= 100; phase_ -= 100) {
        cur_[0] = next_[0];
        cur_[1] = next_[1];
        pull_frame(next_, at);
    }
}

void ModuleRenderer::fill(uint16_t* out, int frames, int64_t at) {
    int j = 0;
    // At the song's own pitch each rendered frame is given once, in order: the
    // two held frames, then the rest of the tick straight from libxmp's buffer,
    // keeping its last two held. Ticks are still begun frame by frame, so the
    // output and the marks are the same as one frame at a time.
    while (pitch_ == 100 && phase_ == 0 && j < frames) {
        const int n = std::min(frames - j, pending_frames_);
        if (n < 2 || !primed_) {
            step(out + 2 * j, at);
            ++j;
            ++at;
            continue;
        }
        uint16_t* o = out + 2 * j;
        o[0] = static_cast<uint16_t>(cur_[0]) ^ SILENCE;
        o[1] = static_cast<uint16_t>(cur_[1]) ^ SILENCE;
        o[2] = static_cast<uint16_t>(next_[0]) ^ SILENCE;
        o[3] = static_cast<uint16_t>(next_[1]) ^ SILENCE;
        for (int k = 0; k < 2 * (n - 2); ++k) o[4 + k] = static_cast<uint16_t>(pending_[k]) ^ SILENCE;
        cur_[0] = pending_[2 * (n - 2)];
        cur_[1] = pending_[2 * (n - 2) + 1];
        next_[0] = pending_[2 * (n - 1)];
        next_[1] = pending_[2 * (n - 1) + 1];
        pending_ += 2 * n;
        pending_frames_ -= n;
        j += n;
        at += n;
    }
    for (; j < frames; ++j, ++at) step(out + 2 * j, at);
    filled_to_ = at;
}

bool ModuleRenderer::mark_at(int64_t heard, RenderMark& mark) {
    while (mark_count_ >= 2 && marks_[(mark_first_ + 1) % MARK_CAPACITY].start <= heard) {
        mark_first_ = (mark_first_ + 1) % MARK_CAPACITY;
        --mark_count_;
    }
    if (mark_count_ == 0 || marks_[mark_first_].start > heard) return false;
    mark = marks_[mark_first_];
    return true;
}

int64_t ModuleRenderer::next_change(int64_t heard) const {
    size_t k = 0;
    while (k + 1 < mark_count_ && marks_[(mark_first_ + k + 1) % MARK_CAPACITY].start <= heard) ++k;
    int64_t change = -1;
    if (mark_count_ > 0 && marks_[mark_first_].start > heard) {
        change = marks_[mark_first_].start;   // nothing of the song heard yet
    } else if (k < mark_count_) {
        const RenderMark& now = marks_[(mark_first_ + k) % MARK_CAPACITY];
        for (size_t i = k + 1; i < mark_count_ && change < 0; ++i) {
            const RenderMark& m = marks_[(mark_first_ + i) % MARK_CAPACITY];
            if (m.start > heard && (m.position != now.position || m.row != now.row || m.bpm != now.bpm))
                change = m.start;
        }
    }
    if (end_at_ > heard && (change < 0 || end_at_ < change)) change = end_at_;
    if (change >= 0) return change;
    // The rest of the row: its remaining ticks read at the pitch rate.
    int64_t row_end = tick_start_;
    if (ctx_ && ticks_per_row_ > tick_of_row_ && pitch_ > 0)
        row_end += int64_t{tick_frames_} * (ticks_per_row_ - tick_of_row_) * 100 / pitch_;
    return std::max(filled_to_, row_end);
}
