// SPDX-License-Identifier: MIT
// CD-ROM audio: drives and disc images, positions in frames of 1/75 s.
//
// Positions are HSG addresses: the frame count from the start of the disc's
// program area (libcdio's LSN counts the same way). The audio is read from the
// disc digitally and played through an Allegro audio stream, so a track is heard
// on any machine and mixes with everything else Allegro plays.
//
// The drive list: the CD-ROM devices libcdio finds, then the disc images named in
// VINYLOX_CD (.cue, .toc or .nrg files separated by ':'). An image is a drive whose
// disc is always inserted; ejecting it or closing its tray does nothing.
//
// Before cd_startup (and on a machine without drives) nothing reaches a device:
// cd_read_track_table gives 0, cd_media_changed never gives 255, and the other
// operations do nothing.
#pragma once
#include <cstdint>

// One entry of the track table.
struct CdTrack {
    int32_t audio;    // 1 audio, 0 data (played as silence)
    int32_t start;    // first frame
    int32_t end;      // last frame, inclusive
    int32_t length;   // end - start
};

int cd_startup();                 // non-zero on success (at least one drive), 0 otherwise
int cd_shutdown();                // always 1; stops play and frees the track table
int cd_drive_count();
int cd_select_drive(int index);   // 1, or 0 when out of range (the current drive stays)
int cd_current_drive();           // index of the drive the operations work on
// The letter of a drive ('D', 'E', ...), 0 when the index is out of range. See
// cd_audio.cpp for the rule that picks the letters.
char cd_drive_letter(int index);

// Reads the disc's track table (dropping the previous one). Returns the number
// of tracks, 0 when there is no disc or it cannot be read.
int cd_read_track_table();
// Start and length of a track; 0 (with both set to 0) when the track is not in the table.
int cd_track_extent(int track, int32_t* start, int32_t* length);
// The table entry of a track, or nullptr.
const CdTrack* cd_track(int track);

// Plays count frames from start; any play running is stopped first. Always 1.
int cd_play(int32_t start, int32_t count);
int cd_stop();     // stops play, keeping the position (so it also pauses); 1
int cd_resume();   // goes on from the position cd_stop kept to the end of that play; 1
int cd_set_volume(int volume);   // clamped to 0..255; 1
int cd_volume();                 // the volume last set (after the clamp)

int32_t cd_head_position();   // the frame being heard
int cd_audio_busy();          // 1 while audio plays, 0 when not
int cd_current_track();       // track under the head while audio plays, else 0
int cd_media_changed();       // 1 not changed, 0 cannot tell, 255 changed
int cd_eject();               // 1; 0 when the drive refuses
int cd_close_tray();          // 1; 0 when the drive refuses

// What the last operation failed on ("" after one that did not fail). The program
// never shows it; the user sees a failure only as a track count of 0.
const char* cd_last_error();
