// SPDX-License-Identifier: MIT
// The CD-ROM audio interface: the drive list, the track table, and play
// requests turned into digital play of the requested frames (cd_stream.cpp).
#include "cdaudio/cd_audio.h"

#include <cdio/version.h>

#include <algorithm>
#include <cstdlib>

#include "cdaudio/cd_drive.h"
#include "cdaudio/cd_stream.h"
#include "platform/drives.h"

namespace {

struct CdState {
    bool started = false;
    CdDriveList drives;
    std::vector<char> letters;   // one per drive
    int current = 0;

    bool have_table = false;
    int first = 0;
    int last = 0;
    int32_t lead_out = 0;
    std::vector<CdTrack> tracks;   // indexed by track number

    int volume = 0;
    bool playing = false;    // a stream plays the range below
    int32_t head = 0;        // frame heard (kept while stopped)
    int32_t play_end = 0;    // frame after the range of the last cd_play
};

CdState cd;
const char* last_error = "";

// Clears the last error and gives the result; fail() sets it.
int ok(int result) {
    last_error = "";
    return result;
}
int fail(const char* why, int result = 0) {
    last_error = why;
    return result;
}

bool have_drive() { return cd.started && cd.current < static_cast<int>(cd.drives.size()); }
CdDrive& drive() { return *cd.drives[static_cast<size_t>(cd.current)]; }

// Drive letters: the letters D to Z, then A and B, that platform/drives.h does
// not map to a directory, handed out in the order of the drive list. C: is
// always the directory the program started in, so the first CD drive is D:
// unless VINYLOX_DRIVE_D maps D:. Drives beyond the free letters are left out.
std::vector<char> free_letters() {
    std::vector<char> letters;
    for (char c = 'D'; c <= 'Z'; ++c)
        if (!drive_is_mapped(c - 'A')) letters.push_back(c);
    for (char c : {'A', 'B'})
        if (!drive_is_mapped(c - 'A')) letters.push_back(c);
    return letters;
}

void drop_table() {
    cd.have_table = false;
    cd.first = cd.last = 0;
    cd.lead_out = 0;
    cd.tracks.clear();
}

// Builds the table from what the drive reports. Tracks that start at or after
// the lead-out (an image shorter than its cue sheet says) are left out; starts
// that do not increase make the disc unreadable.
int build_table(const CdToc& toc) {
    int last = toc.last;
    while (last >= toc.first && toc.track[last].start >= toc.lead_out) --last;
    if (last < toc.first) return 0;
    for (int t = toc.first + 1; t <= last; ++t)
        if (toc.track[t].start <= toc.track[t - 1].start) return 0;
    cd.tracks.assign(static_cast<size_t>(last) + 1, CdTrack{});
    for (int t = toc.first; t <= last; ++t) {
        CdTrack& track = cd.tracks[static_cast<size_t>(t)];
        track.audio = toc.track[t].audio ? 1 : 0;
        track.start = toc.track[t].start;
        track.end = t < last ? toc.track[t + 1].start - 1 : toc.lead_out;
        track.length = track.end - track.start;
    }
    cd.first = toc.first;
    cd.last = last;
    cd.lead_out = toc.lead_out;
    cd.have_table = true;
    return last - toc.first + 1;
}

void poll_stream() {
    if (!cd.playing) return;
    cd.playing = cd_stream_poll(&cd.head);
}

void start_range(int32_t from, int32_t to) {
    if (!cd.have_table) cd_read_track_table();
    // Play stays inside the disc's program area.
    from = std::max<int32_t>(from, 0);
    if (cd.have_table) to = std::min(to, cd.lead_out);
    std::vector<CdFrameRange> silent;
    for (int t = cd.first; cd.have_table && t <= cd.last; ++t) {
        const CdTrack& track = cd.tracks[static_cast<size_t>(t)];
        if (!track.audio) silent.push_back({track.start, t < cd.last ? cd.tracks[static_cast<size_t>(t) + 1].start : cd.lead_out});
    }
    cd.playing = cd_stream_start(cd.drives[static_cast<size_t>(cd.current)], from, to, std::move(silent), cd.volume);
    cd.head = from;
}

}  // namespace

int cd_startup_with(CdDriveList drives) {
    cd_shutdown();
    std::vector<char> letters = free_letters();
    if (drives.size() > letters.size()) drives.resize(letters.size());
    letters.resize(drives.size());
    cd.drives = std::move(drives);
    cd.letters = std::move(letters);
    cd.current = 0;
    cd.started = true;
    if (cd.drives.empty()) return fail("No CD-ROM drive found");
    return ok(LIBCDIO_VERSION_NUM);   // the libcdio interface the program is built for
}

int cd_startup() { return cd_startup_with(cd_find_drives(std::getenv("VINYLOX_CD"))); }

int cd_shutdown() {
    cd_stream_shutdown();
    cd.playing = false;
    cd.head = cd.play_end = 0;
    drop_table();
    cd.drives.clear();
    cd.letters.clear();
    cd.current = 0;
    cd.started = false;
    return ok(1);
}

int cd_drive_count() { return static_cast<int>(cd.drives.size()); }

int cd_select_drive(int index) {
    if (index < 0 || index >= cd_drive_count()) return fail("Invalid drive number");
    cd.current = index;
    return ok(1);
}

int cd_current_drive() { return cd.current; }

char cd_drive_letter(int index) {
    if (index < 0 || index >= cd_drive_count()) return static_cast<char>(fail("Invalid drive number"));
    return static_cast<char>(ok(cd.letters[static_cast<size_t>(index)]));
}

int cd_read_track_table() {
    drop_table();
    if (!have_drive()) return fail("No CD-ROM drive found");
    CdToc toc;
    if (!drive().read_toc(toc)) return fail("No disc, or its table cannot be read");
    int count = build_table(toc);
    return count ? ok(count) : fail("Disc table out of order");
}

int cd_track_extent(int track, int32_t* start, int32_t* length) {
    const CdTrack* t = cd_track(track);
    *start = t ? t->start : 0;
    *length = t ? t->length : 0;
    return t ? ok(1) : fail("Track out of range");
}

const CdTrack* cd_track(int track) {
    if (!cd.have_table || track < cd.first || track > cd.last) return nullptr;
    return &cd.tracks[static_cast<size_t>(track)];
}

int cd_play(int32_t start, int32_t count) {
    if (!have_drive()) return ok(1);
    if (cd_audio_busy()) cd_stop();
    int64_t end = static_cast<int64_t>(start) + count;
    cd.play_end = static_cast<int32_t>(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX));
    if (count <= 0) {
        // Nothing to play: the head goes where play would have begun.
        cd.head = start;
        return ok(1);
    }
    start_range(start, cd.play_end);
    return ok(1);
}

int cd_stop() {
    if (cd.playing) cd.head = cd_stream_stop();
    cd.playing = false;
    return ok(1);
}

int cd_resume() {
    if (!have_drive() || cd.playing || cd.head >= cd.play_end) return ok(1);
    start_range(cd.head, cd.play_end);
    return ok(1);
}

int cd_set_volume(int volume) {
    cd.volume = std::clamp(volume, 0, 255);
    cd_stream_set_volume(cd.volume);
    return ok(1);
}

int cd_volume() { return cd.volume; }

int32_t cd_head_position() {
    poll_stream();
    return cd.head;
}

int cd_audio_busy() {
    poll_stream();
    return cd.playing ? 1 : 0;
}

int cd_current_track() {
    int32_t head = cd_head_position();
    if (!cd_audio_busy()) return fail("Audio not playing");
    if (!cd.have_table) cd_read_track_table();
    for (int t = cd.first; cd.have_table && t <= cd.last; ++t) {
        const CdTrack& track = cd.tracks[static_cast<size_t>(t)];
        if (track.start <= head && head <= track.end) return ok(t);
    }
    return fail("Head outside of bounds");
}

int cd_media_changed() { return have_drive() ? ok(drive().media_changed()) : fail("No CD-ROM drive found"); }

int cd_eject() {
    if (!have_drive()) return fail("No CD-ROM drive found");
    return drive().eject() ? ok(1) : fail("The drive refused the request");
}

int cd_close_tray() {
    if (!have_drive()) return fail("No CD-ROM drive found");
    return drive().close_tray() ? ok(1) : fail("The drive refused the request");
}

const char* cd_last_error() { return last_error; }
