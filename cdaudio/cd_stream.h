// SPDX-License-Identifier: MIT
// Digital play of a range of CD frames: a reader thread fills a ring from the
// drive ahead of what is heard, and an Allegro audio stream (44.1 kHz, 16-bit,
// stereo) is fed from that ring by an Allegro timer callback (and by every query
// from the main flow). Nothing here waits for the drive.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "cdaudio/cd_drive.h"

struct CdFrameRange {
    int32_t from;   // first frame
    int32_t to;     // frame after the last
};

// Starts playing frames [from, to) of drive; the frames inside `silent` are heard
// as silence and never read (data tracks). False when no stream could be made
// (no sound installed, no free voice).
bool cd_stream_start(std::shared_ptr<CdDrive> drive, int32_t from, int32_t to, std::vector<CdFrameRange> silent,
                     int volume);
// Stops play; returns the frame that was being heard.
int32_t cd_stream_stop();
// True while the range plays; head is the frame being heard (after the end: the
// frame after the last one heard). Ends the stream once all of it was heard.
bool cd_stream_poll(int32_t* head);
void cd_stream_set_volume(int volume);
// Stops play, ends the reader threads and removes the timer callback.
void cd_stream_shutdown();
