// SPDX-License-Identifier: MIT
// What the desktop's media service shows and which keys act for its buttons:
// one record, filled by whoever owns the keyboard (a player, or the prompt)
// and read by the service in the main flow.
#pragma once
#include <cstdint>
#include <string>

enum class PlaybackState : uint8_t { stopped, playing, paused };

// The keys a user would press for each of the desktop's buttons: a key byte,
// or KEY_EXTENDED | an extended code; 0 where there is none just now.
struct MediaKeys {
    int play_pause = 0;   // the pause key (a toggle); at the prompt, what starts play
    int stop = 0;
    int next = 0;
    int previous = 0;
    int seek = 0;         // reads requested_position_us
    int volume = 0;       // reads requested_volume
    int quit = 0;
};

struct NowPlaying {
    PlaybackState state = PlaybackState::stopped;
    MediaKeys keys;
    // The song or track; all empty at the prompt. Texts are as the file holds
    // them (UTF-8, else Latin-1); path is the file as the host names it.
    std::string track_id;     // a D-Bus object path naming the song
    std::string title, artist, album, path;
    int64_t length_us = 0;    // 0: not known
    // The position heard now, asked for when a client wants it (null: 0).
    int64_t (*position_us)(const void* context) = nullptr;
    const void* position_context = nullptr;
    uint32_t jumps = 0;       // bumped on every jump of the position (seeks, restarts)
    // The speed of play against the song's own (the platter's, or a module's
    // tempo); 0 where the position stands still.
    double rate = 1.0;
    // What the last seek asked for less where it landed (a frame's start): the
    // next relative seek counts from there, so that small seeks add up.
    int64_t seek_carry_us = 0;
    uint8_t volume = 255;     // the players' volume, 0..255
    // Set by the service right before it pushes the seek or volume key.
    int64_t requested_position_us = 0;
    uint8_t requested_volume = 0;
};

// The prompt's record: nothing playing, and the keys that start play there.
inline void now_playing_at_prompt(NowPlaying& now, MediaKeys keys) {
    const uint8_t volume = now.volume;
    now = NowPlaying{};
    now.volume = volume;
    now.keys = keys;
}
