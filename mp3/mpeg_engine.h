// SPDX-License-Identifier: MIT
// The MPEG stream engine: one song file at a time (MPEG audio, or FLAC, Ogg
// Vorbis, Opus or WAV read in blocks that stand for MPEG frames) into an Allegro audio
// stream, decoded only as fast as the sound output takes it, with the number of
// the MPEG frame being heard kept exact to one frame whatever the buffering.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

// The values of the open file's first frame header, kept until the next open.
struct MpegInfo {
    int32_t bitrate_kbps = 0;
    int32_t sample_rate = 0;        // Hz
    int32_t stereo = 0;             // 1 unless the header's mode is single channel
    int32_t mpeg_version = 0;       // 1 or 2
    int32_t mpeg25 = 0;             // 1 for MPEG 2.5 (MPEG-2 at 11025, 12000 and 8000 Hz)
    int32_t layer = 0;              // 2 or 3
    int32_t samples_per_frame = 0;  // 1152; 576 for MPEG-2 and 2.5 Layer III
    int32_t id3v2_length = 0;       // bytes of an ID3v2 tag at the start (size + 10), or 0
    // A song that is not MPEG audio: its kind, how its samples are written and
    // its channels ("FLAC 24-bit 2 channels"); its frames are blocks of 1152
    // sample frames. Empty for MPEG audio.
    char format[48] = {};
};

// What the engine shows its users. The positions are written by whoever polls
// the engine (the player's loop or the timer) and read without locking.
struct MpegEngine {
    MpegInfo info;
    std::atomic<int32_t> current_frame{0};    // the frame being heard; the first frame is 1
    std::atomic<int32_t> current_second{0};   // samples_per_frame * current_frame / sample_rate
    // The loudest sample (the left one when stereo; unsigned, silence 0x8000)
    // of the block of 128 output frames being heard; null while the voice has
    // no play position.
    std::atomic<const uint16_t*> level_word{nullptr};
    std::atomic<bool> mpeg_surround{false};   // right channel written phase-inverted
};

MpegEngine& mpeg_engine();

// The song is played from a deck of two halves of song sample frames by the
// engine's own resampler, into Allegro's stream at the mixing rate; the
// stream's voice never changes its frequency. Frequencies, positions and
// counts given to or by the engine are the song's own (Hz and song sample frames).

bool mpeg_engine_start();   // the decoder's tables and the engine's state, once
// Closes an open song, opens the file at host_path and makes the audio stream,
// whose two halves are stream_length sample frames each (a length that does not
// divide the ring's 36864 frames is taken down to one that does; a half shorter
// than two of the sound driver's fragments is made that long). True when ready to play.
bool mpeg_open(const char* host_path, uint32_t stream_length);
// mpeg_open, then mpeg_seek(frame) before the sound thread mixes again: what
// played fades out straight under the frame's sound. True when it plays there.
bool mpeg_open_at(const char* host_path, uint32_t stream_length, int32_t frame);
int mpeg_poll();                         // 0 while the song goes on, -1 when it has ended
int mpeg_seek(int32_t frame);            // playback goes on with the frame after `frame`
int mpeg_seek_relative(int32_t count);   // mpeg_seek(current_frame + count), never below 0
bool mpeg_close();                       // true if a song was open
// Gapless play: opens the song to follow the open one (at the same rate and
// channels; false otherwise, or when it is no song), so that after the open
// song's last frame the ring goes on with the next song's first. The open
// song ends for mpeg_poll once the join is heard; mpeg_close_to_next then
// keeps the next song playing, and mpeg_open of its path takes it as it
// plays. Anything else (a seek back, mpeg_close) leaves it queued or drops it.
bool mpeg_queue_next(const char* host_path);
// mpeg_close, but a next song whose join is heard goes on playing as the open one.
bool mpeg_close_to_next();
int mpeg_timer_callback();               // mpeg_poll, for a timer while a list holds the loop
// The audio frames the open file says it holds (a Xing, Info or VBRI header in
// its first frame), known once the first poll decoded that frame; 0 otherwise.
int32_t mpeg_counted_frames();
// Installs Allegro's timer calling mpeg_timer_callback every period_ms (at least
// 1), or removes it (0). mpeg_close removes it first, so the timer never polls a
// song being closed, whatever way out closes it.
void mpeg_feed_by_timer(int period_ms);

// A fault the engine cannot go on from: the file cannot be read ("error
// reading mpeg bitstream. exiting.\n") or opened again by its path ("could not
// reopen file"), there is no audio stream ("Unable to open audio device\n") or
// no memory ("Unable to allocate write buffer\n"). The song is closed and the
// call gives its failure (false or -1); the message goes to the hook from
// mpeg_open, mpeg_poll or mpeg_seek, on the caller's thread with the engine's
// lock released. A fault met in mpeg_timer_callback goes at the next of those
// calls from the main flow. Start-up's hook takes the program's way out.
using MpegFaultHook = void (*)(const char* message);
void mpeg_set_fault_hook(MpegFaultHook hook);

// The deck's play (a seek's fresh deck plays forwards at the song's rate) and
// the stream's voice (made by the last open or seek; a new voice keeps the pan
// and volume set last). Frequencies are in Hz of the song, held between 0 and
// eight times the mixing rate; sweeps move it in a straight line, frame by frame.
void mpeg_voice_set_frequency(int hz);
void mpeg_voice_sweep_frequency(int milliseconds, int hz);
// A fade in steps, as heard: from from_hz, the frequency moves step_hz nearer
// to to_hz each time the deck has played `every` song sample frames (either
// way) from the next frame rendered, each step set directly (ending a
// sweep), until it is at to_hz. Setting the frequency or a sweep ends it;
// until its first step the frequency stays as it is.
void mpeg_voice_fade_frequency(int from_hz, int to_hz, int step_hz, int every);
// Whether the last fade was ended another way before it reached its target.
bool mpeg_voice_fade_cut();
void mpeg_voice_set_pan(int pan);
// Allegro's set_volume rescales the playing voices and leaves them at 0 once
// the digital volume was 0; this gives the stream's voice its own volume back.
void mpeg_voice_set_volume(int volume);
// 1 forwards, 3 backwards: the deck then plays the song backwards from where
// it stands, fed the song before the heard place, and stands silent at the
// song's first sample (frame 0); forwards again it goes on from there.
void mpeg_voice_set_playmode(int mode);
// Stop ramps the deck's level down over a few milliseconds and then takes no
// sound; start ramps it up again. Mute ramps the level to 0 while the deck
// plays on. A seek keeps all three; a new song plays, and is still muted.
void mpeg_voice_stop();
void mpeg_voice_start();
void mpeg_voice_mute(bool muted);
// Moves the play position by count song sample frames, the old place faded
// out under the new one.
void mpeg_voice_nudge(int count);
// Held, the deck gets nothing more from the ring and plays its two halves
// over and over: what is heard at the hold loops. A fresh deck (after a seek)
// still gets its first two halves. The hold lasts until released, across songs.
void mpeg_hold_feed(bool held);
// How far the deck has played through the song, in song sample frames times
// MPEG_TRAVEL_ONE, counted either way: what is heard now, and what the output
// has been rendered up to (a change made now is heard once the heard travel
// reaches that). Frames heard are travel heard over samples_per_frame.
constexpr int64_t MPEG_TRAVEL_ONE = 65536;
int64_t mpeg_travel_heard();
int64_t mpeg_travel_rendered();
// The time stretch's step: count song sample frames owed, spliced in with a
// short crossfade at the place within 128 frames of the owed one where the
// sound goes on most alike; what is left is owed to the next step.
void mpeg_voice_stretch(int count);
int mpeg_voice_position();                // the deck frame the resampler reads next, or -1 while stopped
void mpeg_voice_set_position(int frame);  // a deck frame
int mpeg_voice_frequency();               // the deck's present frequency, Hz of the song

// ---- for tests and measurements ------------------------------------------------
int mpeg_voice();                 // the stream's voice, or -1 without a stream
const uint16_t* mpeg_deck_samples();   // the deck's samples (stored form), or null without a stream
int32_t mpeg_decoded_frames();    // frames decoded or passed over since the file's start
int mpeg_stream_frames();         // song sample frames the deck holds (both halves)
int mpeg_stream_length();         // song sample frames of each deck half as the stream was made
// Sees every chunk as it leaves the ring for the deck: unsigned samples as
// stored (interleaved when stereo) and the frame stamp of each song sample frame.
using MpegChunkObserver = void (*)(void* context, const uint16_t* samples, const int32_t* stamps, int frames);
void mpeg_set_chunk_observer(MpegChunkObserver observer, void* context);
// Allegro's stream sample as last rendered (stored form, interleaved when
// stereo) and the stamp of each of its frames, -1 for silence; both empty
// without a stream.
void mpeg_output_frames(std::vector<uint16_t>& samples, std::vector<int32_t>& stamps);
// The PCM write's conversion: signed samples to the unsigned ones the stream
// plays, the right channel phase-inverted when surround is on and stereo.
void mpeg_convert_pcm(const int16_t* in, uint16_t* out, int frames, bool stereo, bool surround);
