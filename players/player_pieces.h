// SPDX-License-Identifier: MIT
// Pieces the three players share: reading a key and finding it in the
// player's key tables, the wait for the next pass, the volume keys' step and
// the media volume key, the Paused word, the message on the status row, the
// sound output's failure line and the media service's record.
#pragma once
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "core/console/keys.h"
#include "players/key_table.h"

struct NowPlaying;

// ---- keys -------------------------------------------------------------------

// One key as a player reads it: a character folded to lower case, or the
// code of an extended key (the byte after its 0), and which of the two.
struct PlayerKey {
    int value;
    bool extended;
};
PlayerKey player_key_read();

// A player's two key tables. extended is looked up first, by the code of an
// extended key only: the media keys the media service presses, Alt+1 ..
// Alt+0 and the codes a player takes apart from the character of their value.
// values holds characters and extended codes in one value space: a character
// and an extended code of the same value act alike.
template <typename State>
struct PlayerKeys {
    std::span<const KeyEntry<State>> extended;
    std::span<const KeyEntry<State>> values;
};

// The entry the key runs, or null when neither table has one (the player then
// decides whether it is a command key).
template <typename State>
const KeyEntry<State>* player_key_entry(const PlayerKeys<State>& keys, PlayerKey key) {
    if (key.extended)
        if (const KeyEntry<State>* k = find_key(keys.extended, key.value)) return k;
    return find_key(keys.values, key.value);
}

// Whether the help file names an extended code as a key of its own: not a
// media key, which no keyboard sends, nor a pad's key, named with the others
// as one range.
bool key_named_alone(int extended_code);
// The keys a player's tables hold, as the help file's test reads them.
template <typename State>
KeyTable player_key_table(const PlayerKeys<State>& keys) {
    KeyTable table;
    for (const KeyEntry<State>& k : keys.values) table.values.push_back(k.key);
    for (const KeyEntry<State>& k : keys.extended)
        if (key_named_alone(k.key)) table.extended_first.push_back(k.key);
    return table;
}

// The entries of Alt+1 .. Alt+0 for a player's table of extended codes: each
// fires its pad through fire, given the state and the key's code.
template <typename State, void (*Fire)(State&, int), int Code>
void pad_key(State& s) {
    Fire(s, Code);
}
template <typename State, void (*Fire)(State&, int)>
constexpr std::array<KeyEntry<State>, EXT_ALT_0 - EXT_ALT_1 + 1> pad_keys() {
    return []<size_t... P>(std::index_sequence<P...>) {
        return std::array<KeyEntry<State>, sizeof...(P)>{
            KeyEntry<State>{EXT_ALT_1 + static_cast<int>(P), pad_key<State, Fire, EXT_ALT_1 + static_cast<int>(P)>}...};
    }(std::make_index_sequence<EXT_ALT_0 - EXT_ALT_1 + 1>{});
}

// ---- the pass ---------------------------------------------------------------

// When a player's next pass comes. What its screen follows changes only when
// the sound thread wakes (its feeders publish then), so a pass follows a
// wake: the first at least apart_us away while the thread wakes more often
// than that, else the first at least shortest_us away, and a little after it
// (the feeder's turn). Where the loop mixes the fragments itself, a pass comes
// at each due time. While the thread sleeps, a pass each asleep_us.
struct PassTiming {
    int64_t apart_us;
    int64_t shortest_us;
    int64_t asleep_us;
    int longest_ms;   // never a longer wait
};
int pass_wait_ms(const PassTiming& timing);
// Waits up to wait_ms for a key, then mixes the fragments due where the loop
// mixes them; true when a key is waiting.
bool wait_for_pass(int wait_ms);

// ---- volume -----------------------------------------------------------------

// Moves the volume 2 up (direction > 0) or 2 down; false, leaving it, when it
// stands too near that end to move (above 253 going up, below 2 going down).
bool volume_step(uint8_t& volume, int direction);
// The media volume key: volume becomes what the media service asked for. The
// way it moved, as a volume key's direction (+1 up, -1 down); 0 when it
// stood there already.
int media_volume_take(uint8_t& volume, const NowPlaying& now);

// ---- the screen -------------------------------------------------------------

// The blinking word "Paused" as the player places it (text is the word with the
// line ends before it; no '%'), and its removal: blanks over it and a line end.
void paused_show(const char* text);
void paused_clear();

// A message from the cursor on (plain output, printf-style), then blanks to
// the end of its field, so that nothing a longer message left there stays:
// up to last_column, or with 0 to the end of the row. The tabs, returns and
// line ends that close the text come after the blanks.
void field_message(int last_column, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A message at column 1 of the status row (the row above the cursor), in a
// field of field_width columns (those left of the status line), for a
// player's own printf-style message function.
void player_message_show(size_t field_width, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));

// A line of text built piece by piece in a buffer of its own, for the
// status lines drawn at every pass: the numbers as printf's "%0<width>d"
// writes them (widths to 20), without a format read each time. What does not
// fit is left out.
class LineText {
public:
    LineText& text(const char* s);
    LineText& number(int64_t value, int width = 0);
    const char* c_str() const { return buf_; }
    size_t size() const { return n_; }
    bool operator==(const std::string& other) const { return other.size() == n_ && other.compare(0, n_, buf_, n_) == 0; }

private:
    char buf_[160] = {};
    size_t n_ = 0;
};

// Where a player's status line stands: on the row above the cursor (each
// drawing ends with a line end), or on the cursor's row (ended by a return).
enum class StatusRow : uint8_t { above_cursor, at_cursor };
// The sound output's failure, once: "Sound output failed: <reason>" on a line
// of its own where the status line was, which then stands a row lower (on a
// row cleared for it, when above the cursor). True when the line was shown
// (the status line is then to be drawn again); false while there is nothing
// (more) to say.
bool sound_failure_show(StatusRow row);

// ---- the media service's record ---------------------------------------------

// What the record says of the song a player starts.
struct NowPlayingSong {
    std::string track_id{};   // list_song_track_id, or a CD track's
    std::string path{};       // as the host names the file; "" for a CD track
    std::string title{};      // blanks or none: the file's name stands for it
    std::string artist{};
    std::string album{};
    int64_t length_us = 0;    // 0: not known
    int64_t (*position_us)(const void* context) = nullptr;
    const void* position_context = nullptr;
};
std::string list_song_track_id(int index);
void now_playing_start(NowPlaying& now, NowPlayingSong song);
// The song's end: its position, kept by the player that ends, is gone.
void now_playing_end(NowPlaying& now);

// The record of a playing player, each pass: its state, its volume and the
// keys for the desktop's buttons. A player whose pause ends on whatever key
// comes next offers only the pause key while paused; the seek button is
// offered by a player that seeks to a position.
void now_playing_player(NowPlaying& now, bool paused, uint8_t volume, bool pause_takes_next_key, bool seeks);

// The song's frames as the media service's seek counts them: frame_num /
// frame_den microseconds each (an MPEG frame: its samples * 1000000 over the
// sample rate; a CD frame: 1000000 over 75).
struct FrameClock {
    int64_t frame_num;
    int64_t frame_den;
};
// The frame whose start is nearest to the position the service asked for.
int64_t media_seek_frame(const NowPlaying& now, FrameClock clock);
// The seek landed at frame's start: what was asked for beyond it is carried
// to the next relative seek. A seek the player could not take where asked
// (past the end) carries nothing.
void media_seek_landed(NowPlaying& now, int64_t frame, FrameClock clock);
