// SPDX-License-Identifier: MIT
// The media player service: org.mpris.MediaPlayer2 and its Player interface on
// the session bus, through sd-bus, served from the console's key waits.
#include "core/mpris/mpris_service.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/console/console.h"
#include "core/console/keys.h"
#include "platform/shared_object.h"

namespace {

const char BUS_NAME[] = "org.mpris.MediaPlayer2.vinylox";
const char OBJECT_PATH[] = "/org/mpris/MediaPlayer2";
const char ROOT_INTERFACE[] = "org.mpris.MediaPlayer2";
const char PLAYER_INTERFACE[] = "org.mpris.MediaPlayer2.Player";
// Sent as the track id when the player's own id is not a valid object path. With no track id at
// all, the metadata is an empty dictionary instead.
const char NO_TRACK[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// sd_bus_process calls served in one go before the key wait goes on.
constexpr int MESSAGES_PER_SERVE = 32;

// The session bus library is loaded only when there is a session bus to talk
// to: linked in, it and what it needs would be resident in every run.
#define SD_BUS_CALLS(X) \
    X(sd_bus_add_object_vtable) \
    X(sd_bus_close_unref) \
    X(sd_bus_emit_properties_changed_strv) \
    X(sd_bus_emit_signal) \
    X(sd_bus_error_set) \
    X(sd_bus_get_events) \
    X(sd_bus_get_fd) \
    X(sd_bus_get_timeout) \
    X(sd_bus_message_append) \
    X(sd_bus_message_close_container) \
    X(sd_bus_message_is_method_error) \
    X(sd_bus_message_open_container) \
    X(sd_bus_message_read) \
    X(sd_bus_object_path_is_valid) \
    X(sd_bus_open_user) \
    X(sd_bus_process) \
    X(sd_bus_reply_method_return) \
    X(sd_bus_request_name_async)

// One function pointer per name in SD_BUS_CALLS, with its type taken from the header by decltype,
// which makes no link-time reference. A call missing from that list cannot be made through sd.
struct SdBusLibrary {
    void* handle = nullptr;
#define SD_BUS_POINTER(name) decltype(&::name) name = nullptr;
    SD_BUS_CALLS(SD_BUS_POINTER)
#undef SD_BUS_POINTER
};

// Stays empty until load_sd_bus has found the whole set. The handlers use it unchecked because
// they run only on an open bus, which needs the library first.
SdBusLibrary sd;

// A vtable's first entry names the library's format marker, which is there only
// once the library is loaded: the entries name this stand-in, and load_sd_bus
// puts the library's own marker in its place.
const unsigned vtable_format_stand_in = 0;
#define sd_bus_object_vtable_format vtable_format_stand_in

// What the clients were last told, to announce only what changed.
struct Announced {
    PlaybackState state = PlaybackState::stopped;
    std::string metadata;   // the fields of the metadata, joined
    uint8_t volume = 0;
    double rate = 1.0;
    unsigned abilities = 0; // the Can* properties, one bit each
    uint32_t jumps = 0;
};

// Joins the key wait to the bus. prepare announces changes and hands over the descriptor, events
// and timeout to wait for; serve runs sd_bus_process, whose callbacks are the method and property
// functions below. Those do not control the player directly: they leave a request in the
// NowPlaying record and push the key the player answers. A null bus means the service is off.
struct MprisService final : InputSource {
    sd_bus* bus = nullptr;
    // The caller's record, not owned: it must outlive the open bus, since the handlers and
    // announce read it each time.
    NowPlaying* now = nullptr;
    bool pushed = false;      // a method put a key in during this serve
    bool more = false;        // sd_bus_process has more work queued
    // Set by name_answer in the middle of sd_bus_process; serve closes the bus once that call has
    // returned.
    bool name_refused = false;
    Announced shown;

    void prepare(int& fd, short& events, int& timeout_ms) override;
    void serve() override;
    void close();
};

// The handlers reach the service through this one object, since the vtables are registered with
// null user data.
MprisService service;

// ---- what is shown --------------------------------------------------------

std::string metadata_key(const NowPlaying& n) {
    // Joins the fields into one string so that a single comparison finds a change in any of them.
    // An empty field still leaves its line break, so a text moving from title to artist gives a
    // different key.
    std::string key = n.track_id;
    for (const std::string* s : {&n.title, &n.artist, &n.album, &n.path}) {
        key += '\n';
        key += *s;
    }
    return key + '\n' + std::to_string(n.length_us);
}

enum Ability : unsigned { CAN_NEXT = 1, CAN_PREVIOUS = 2, CAN_PLAY = 4, CAN_PAUSE = 8, CAN_SEEK = 16 };

// Pausing needs a running or paused song besides the key, while playing needs only the key. With
// every key present this gives 31 while playing and 23 when stopped, so a stop also changes
// CanPause.
unsigned abilities(const NowPlaying& n) {
    unsigned a = 0;
    if (n.keys.next) a |= CAN_NEXT;
    if (n.keys.previous) a |= CAN_PREVIOUS;
    if (n.keys.play_pause) a |= CAN_PLAY;
    if (n.keys.play_pause && n.state != PlaybackState::stopped) a |= CAN_PAUSE;
    if (n.keys.seek) a |= CAN_SEEK;
    return a;
}

// A player that gives no position function is reported at 0.
int64_t position_now(const NowPlaying& n) { return n.position_us ? n.position_us(n.position_context) : 0; }

const char* status_text(PlaybackState s) {
    switch (s) {
        case PlaybackState::playing: return "Playing";
        case PlaybackState::paused: return "Paused";
        default: return "Stopped";
    }
}

// Puts the key a user would press into the key input; false when there is none.
bool press(int key) {
    // A key of 0 means the current player has no key for this action; the request is then dropped
    // and serve goes on with the next message.
    if (key == 0) return false;
    key_push(key);
    service.pushed = true;
    return true;
}

// ---- org.mpris.MediaPlayer2 -------------------------------------------------

int method_raise(sd_bus_message* m, void*, sd_bus_error*) { return sd.sd_bus_reply_method_return(m, nullptr); }

// The reply only says that the request was taken: the key is acted on after serve has returned to
// the key wait.
int method_quit(sd_bus_message* m, void*, sd_bus_error*) {
    press(service.now->keys.quit);
    return sd.sd_bus_reply_method_return(m, nullptr);
}

int get_true(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd.sd_bus_message_append(reply, "b", 1);
}

int get_false(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd.sd_bus_message_append(reply, "b", 0);
}

int get_identity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd.sd_bus_message_append(reply, "s", "Vinylox");
}

int get_empty_list(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // An array is appended as its element count followed by the elements, so 0 alone makes an
    // empty list.
    return sd.sd_bus_message_append(reply, "as", 0);
}

// Not const, because load_sd_bus writes the format marker into the first entry. The bus keeps
// using the table after registration, so it needs static lifetime.
sd_bus_vtable root_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", method_raise, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", method_quit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", get_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanRaise", "b", get_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HasTrackList", "b", get_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Identity", "s", get_identity, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", get_empty_list, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", get_empty_list, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// ---- org.mpris.MediaPlayer2.Player -------------------------------------------

int reply_done(sd_bus_message* m) { return sd.sd_bus_reply_method_return(m, nullptr); }

int method_next(sd_bus_message* m, void*, sd_bus_error*) {
    press(service.now->keys.next);
    return reply_done(m);
}

int method_previous(sd_bus_message* m, void*, sd_bus_error*) {
    press(service.now->keys.previous);
    return reply_done(m);
}

int method_play_pause(sd_bus_message* m, void*, sd_bus_error*) {
    press(service.now->keys.play_pause);
    return reply_done(m);
}

int method_play(sd_bus_message* m, void*, sd_bus_error*) {
    // The key toggles, so pressing it during play would pause the song; a repeated Play must
    // change nothing.
    if (service.now->state != PlaybackState::playing) press(service.now->keys.play_pause);
    return reply_done(m);
}

int method_pause(sd_bus_message* m, void*, sd_bus_error*) {
    // The reverse of Play: pressing the toggle when paused or stopped could start the sound.
    if (service.now->state == PlaybackState::playing) press(service.now->keys.play_pause);
    return reply_done(m);
}

int method_stop(sd_bus_message* m, void*, sd_bus_error*) {
    if (service.now->state != PlaybackState::stopped) press(service.now->keys.stop);
    return reply_done(m);
}

// Plays from target; a target past the end goes on to the next song.
void seek_to(int64_t target) {
    NowPlaying& n = *service.now;
    if (!n.keys.seek) return;
    if (target < 0) target = 0;
    // An unknown length (0 or less) sets no upper limit, and a target exactly at the end still
    // counts as a seek. For a song of 180 s, a target of 200 s presses the next key.
    if (n.length_us > 0 && target > n.length_us) {
        press(n.keys.next);
        return;
    }
    // The position must be in the record before the key is pushed, because the key carries no
    // value of its own.
    n.requested_position_us = target;
    press(n.keys.seek);
}

int method_seek(sd_bus_message* m, void*, sd_bus_error*) {
    int64_t offset = 0;
    int r = sd.sd_bus_message_read(m, "x", &offset);
    // A negative result makes sd-bus answer the caller with an error, so no other reply is sent
    // here.
    if (r < 0) return r;
    // From where the last seek asked to be, not the start of the frame it landed on.
    const int64_t position = position_now(*service.now) + service.now->seek_carry_us;
    // Keeps the sum within 64 bits. At position 5000000, an offset of INT64_MAX is cut to
    // INT64_MAX - 5000000, and the target becomes exactly INT64_MAX. Testing against INT64_MAX -
    // offset avoids overflowing in the test itself.
    if (offset > 0 && position > INT64_MAX - offset) offset = INT64_MAX - position;
    seek_to(position + offset);
    return reply_done(m);
}

// The track id guards against a request made for a song that has since ended. An ignored request
// still gets a normal reply.
int method_set_position(sd_bus_message* m, void*, sd_bus_error*) {
    const char* track = nullptr;
    int64_t position = 0;
    int r = sd.sd_bus_message_read(m, "ox", &track, &position);
    if (r < 0) return r;
    const NowPlaying& n = *service.now;
    // A position for another track, or outside this one, is passed over.
    if (track && n.track_id == track && position >= 0 && (n.length_us <= 0 || position <= n.length_us))
        seek_to(position);
    return reply_done(m);
}

int method_open_uri(sd_bus_message*, void*, sd_bus_error* error) {
    // sd_bus_error_set returns a negative errno for the error it sets, so returning it sends the
    // caller that error.
    return sd.sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "Songs are chosen at the keyboard.");
}

int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd.sd_bus_message_append(reply, "s", status_text(service.now->state));
}

int get_rate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd.sd_bus_message_append(reply, "d", service.now->rate);
}

// The platter can be pitched down to a standstill, and up as far as the keys go:
// the highest rate is the one of the moment when it is above 1.
int get_minimum_rate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd.sd_bus_message_append(reply, "d", 0.0);
}

int get_maximum_rate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // A rate of 0.8 reports 1.0 and a rate of 1.06 reports 1.06. announce uses the same formula,
    // and the two must agree for changes to be told correctly.
    return sd.sd_bus_message_append(reply, "d", std::max(1.0, service.now->rate));
}

int get_volume(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd.sd_bus_message_append(reply, "d", service.now->volume / 255.0);
}

int set_volume_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*,
                        sd_bus_error*) {
    double v = 0;
    int r = sd.sd_bus_message_read(value, "d", &v);
    if (r < 0) return r;
    NowPlaying& n = *service.now;
    // NaN would pass through the clamp, and lround has no defined result for it. Such a value, or
    // a player without a volume key, is accepted without effect.
    if (!n.keys.volume || std::isnan(v)) return 0;
    // Only the wish is stored; volume itself is left for the player to change, and announce
    // reports it then. 0.5 becomes 127.5, rounded to 128, which reads back as about 0.502.
    n.requested_volume = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    press(n.keys.volume);
    return 0;
}

int get_position(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // Position is registered without change signals, so clients ask for it; jumps are told through
    // Seeked.
    return sd.sd_bus_message_append(reply, "x", position_now(*service.now));
}

int get_ability(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                sd_bus_error*) {
    // One getter serves all five Can* properties and picks the bit by name. An unmatched name
    // leaves bit at 0 and answers false.
    const unsigned a = abilities(*service.now);
    unsigned bit = 0;
    if (std::strcmp(property, "CanGoNext") == 0) bit = CAN_NEXT;
    else if (std::strcmp(property, "CanGoPrevious") == 0) bit = CAN_PREVIOUS;
    else if (std::strcmp(property, "CanPlay") == 0) bit = CAN_PLAY;
    else if (std::strcmp(property, "CanPause") == 0) bit = CAN_PAUSE;
    else if (std::strcmp(property, "CanSeek") == 0) bit = CAN_SEEK;
    return sd.sd_bus_message_append(reply, "b", (a & bit) ? 1 : 0);
}

// One "{sv}" entry of the metadata.
template <typename T>
int entry(sd_bus_message* reply, const char* key, const char* type, T value) {
    // The dictionary entry holds a key and a variant, and the containers close from the inside
    // out. The first failure skips the remaining steps. value goes through variable arguments, so
    // T must be exactly what type calls for: int64_t for "x", const char* for "s" and "o".
    int r = sd.sd_bus_message_open_container(reply, 'e', "sv");
    if (r >= 0) r = sd.sd_bus_message_append(reply, "s", key);
    if (r >= 0) r = sd.sd_bus_message_open_container(reply, 'v', type);
    if (r >= 0) r = sd.sd_bus_message_append(reply, type, value);
    if (r >= 0) r = sd.sd_bus_message_close_container(reply);
    if (r >= 0) r = sd.sd_bus_message_close_container(reply);
    return r;
}

int get_metadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    const NowPlaying& n = *service.now;
    int r = sd.sd_bus_message_open_container(reply, 'a', "{sv}");
    // Without a track the opened array is closed at once, giving an empty dictionary rather than
    // an error.
    if (r < 0 || n.track_id.empty()) return r < 0 ? r : sd.sd_bus_message_close_container(reply);
    // An invalid path would make the append of type "o" fail, and the whole property with it.
    const char* id = sd.sd_bus_object_path_is_valid(n.track_id.c_str()) ? n.track_id.c_str() : NO_TRACK;
    r = entry(reply, "mpris:trackid", "o", id);
    if (r >= 0 && n.length_us > 0) r = entry(reply, "mpris:length", "x", n.length_us);
    // D-Bus strings must be valid UTF-8, while tags may hold any bytes. The copies are named so
    // that the pointers from c_str stay good through the appends below.
    const std::string title = mpris_text(n.title), album = mpris_text(n.album), artist = mpris_text(n.artist);
    if (r >= 0 && !title.empty()) r = entry(reply, "xesam:title", "s", title.c_str());
    if (r >= 0 && !album.empty()) r = entry(reply, "xesam:album", "s", album.c_str());
    if (r >= 0 && !artist.empty()) {
        // xesam:artist is a list of names
        r = sd.sd_bus_message_open_container(reply, 'e', "sv");
        if (r >= 0) r = sd.sd_bus_message_append(reply, "s", "xesam:artist");
        if (r >= 0) r = sd.sd_bus_message_open_container(reply, 'v', "as");
        // The 1 is the number of names in the list that follows.
        if (r >= 0) r = sd.sd_bus_message_append(reply, "as", 1, artist.c_str());
        if (r >= 0) r = sd.sd_bus_message_close_container(reply);
        if (r >= 0) r = sd.sd_bus_message_close_container(reply);
    }
    if (r >= 0 && !n.path.empty()) r = entry(reply, "xesam:url", "s", mpris_file_uri(n.path).c_str());
    if (r >= 0) r = sd.sd_bus_message_close_container(reply);
    return r;
}

// Properties with this flag promise a signal when they change, so a new one also needs a test in
// announce and room in its array.
constexpr uint64_t CHANGES = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// Volume is the only property a client can write; other changes go through methods. Not const for
// the same reason as root_vtable.
sd_bus_vtable player_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", method_next, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", method_previous, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", method_pause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", method_play_pause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", method_stop, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", method_play, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", method_seek, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", method_set_position, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", method_open_uri, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", get_status, 0, CHANGES),
    SD_BUS_PROPERTY("Rate", "d", get_rate, 0, CHANGES),
    SD_BUS_PROPERTY("MinimumRate", "d", get_minimum_rate, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MaximumRate", "d", get_maximum_rate, 0, CHANGES),
    SD_BUS_PROPERTY("Metadata", "a{sv}", get_metadata, 0, CHANGES),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", get_volume, set_volume_property, 0,
                             CHANGES | SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Position", "x", get_position, 0, 0),
    SD_BUS_PROPERTY("CanGoNext", "b", get_ability, 0, CHANGES),
    SD_BUS_PROPERTY("CanGoPrevious", "b", get_ability, 0, CHANGES),
    SD_BUS_PROPERTY("CanPlay", "b", get_ability, 0, CHANGES),
    SD_BUS_PROPERTY("CanPause", "b", get_ability, 0, CHANGES),
    SD_BUS_PROPERTY("CanSeek", "b", get_ability, 0, CHANGES),
    SD_BUS_PROPERTY("CanControl", "b", get_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

#undef sd_bus_object_vtable_format

// Loads the library and finds every call the service makes; false (and
// nothing loaded) when the library or any of them is missing.
bool load_sd_bus() {
    if (sd.handle) return true;
    // The search fills a local copy, so a failed load leaves sd.handle null and a later
    // mpris_start can try again.
    SdBusLibrary found;
    const unsigned* format = nullptr;
    found.handle = shared_object_load("libsystemd.so.0", [&found, &format](void* handle) {
        bool complete = true;
// The lookup stands before complete in the condition, so each name is looked up even after an
// earlier one was missing.
#define SD_BUS_FIND(name) complete = shared_object_find(handle, #name, found.name) && complete;
        SD_BUS_CALLS(SD_BUS_FIND)
#undef SD_BUS_FIND
        return shared_object_find(handle, "sd_bus_object_vtable_format", format) && complete;
    });
    if (!found.handle) return false;
    // Both tables must carry the library's marker before mpris_start registers them.
    root_vtable[0].x.start.vtable_format_reference = format;
    player_vtable[0].x.start.vtable_format_reference = format;
    sd = found;
    return true;
}

// The bus's answer to the name request: anything but the name ours ends the service.
int name_answer(sd_bus_message* m, void*, sd_bus_error*) {
    // In the D-Bus protocol 1 means the name was obtained and 4 that it was already ours; 3, for
    // instance, means another connection holds it. The number is read only when the message is not
    // an error. The flag is set instead of closing here, because sd_bus_process is still working
    // on this bus.
    uint32_t result = 0;
    if (sd.sd_bus_message_is_method_error(m, nullptr) || sd.sd_bus_message_read(m, "u", &result) < 0 ||
        (result != 1 && result != 4))
        service.name_refused = true;
    return 0;
}

// ---- the service in the key waits ----------------------------------------------

void announce() {
    // Compares the record with what was last told, notes each difference by name and updates the
    // copy as it goes. A value that changed and changed back between two waits is not announced.
    NowPlaying& n = *service.now;
    Announced& a = service.shown;
    const char* changed[11];   // the five values, the five abilities and the end
    int count = 0;
    if (n.state != a.state) {
        changed[count++] = "PlaybackStatus";
        a.state = n.state;
    }
    if (std::string key = metadata_key(n); key != a.metadata) {
        changed[count++] = "Metadata";
        a.metadata = std::move(key);
    }
    if (n.volume != a.volume) {
        changed[count++] = "Volume";
        a.volume = n.volume;
    }
    if (n.rate != a.rate) {
        changed[count++] = "Rate";
        // Must be tested before a.rate is overwritten. From 0.9 to 1.0 the maximum stays 1.0 and
        // only Rate is listed; from 1.0 to 1.1 both are.
        if (std::max(1.0, n.rate) != std::max(1.0, a.rate)) changed[count++] = "MaximumRate";
        a.rate = n.rate;
    }
    const unsigned can = abilities(n);
    const struct {
        unsigned bit;
        const char* name;
    } flags[] = {{CAN_NEXT, "CanGoNext"}, {CAN_PREVIOUS, "CanGoPrevious"}, {CAN_PLAY, "CanPlay"},
                 {CAN_PAUSE, "CanPause"}, {CAN_SEEK, "CanSeek"}};
    // The exclusive or leaves just the bits that differ: 31 against 23 gives 8, so only CanPause
    // is listed. The bound on count keeps the last slot free for the null that ends the list.
    if (can != a.abilities)
        for (const auto& f : flags)
            if ((can ^ a.abilities) & f.bit && count < 10) changed[count++] = f.name;
    a.abilities = can;
    if (count > 0) {
        changed[count] = nullptr;
        // Only names are passed: sd-bus calls the getters for the values, which therefore come
        // from the live record.
        sd.sd_bus_emit_properties_changed_strv(service.bus, OBJECT_PATH, PLAYER_INTERFACE, const_cast<char**>(changed));
    }
    // Compared for difference only, so several jumps between two waits give one Seeked signal with
    // the current position.
    if (n.jumps != a.jumps) {
        a.jumps = n.jumps;
        sd.sd_bus_emit_signal(service.bus, OBJECT_PATH, PLAYER_INTERFACE, "Seeked", "x", position_now(n));
    }
}

void MprisService::prepare(int& fd, short& events, int& timeout_ms) {
    // With the service off, the caller's descriptor, events and timeout are left as they were.
    if (!bus) return;
    // Comes before the events are asked for, so that signals still waiting to be sent are counted
    // in them.
    announce();
    fd = sd.sd_bus_get_fd(bus);
    int e = sd.sd_bus_get_events(bus);
    if (fd < 0 || e < 0) {
        close();
        // fd may already hold the bus's descriptor, which close has just given up, so it must not
        // be left for the wait to poll.
        fd = -1;
        return;
    }
    events = static_cast<short>(e);
    // Messages already read into the library's queue do not make the descriptor readable again, so
    // waiting on it could leave them lying.
    if (more) {
        timeout_ms = 0;
        return;
    }
    uint64_t until = 0;
    // The library gives an absolute time on the monotonic clock in microseconds, with UINT64_MAX
    // for no deadline; poll wants milliseconds from now.
    if (sd.sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t now_us = uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
        // Rounded up: 1500 microseconds left give 2 ms. Rounding down would wake the wait before
        // the deadline and make it spin. A deadline already passed gives 0.
        timeout_ms = until <= now_us ? 0 : static_cast<int>(std::min<uint64_t>((until - now_us + 999) / 1000, INT_MAX));
    }
}

void MprisService::serve() {
    if (!bus) return;
    pushed = false;
    more = false;
    for (int i = 0; i < MESSAGES_PER_SERVE; ++i) {
        int r = sd.sd_bus_process(bus, nullptr);
        // name_refused may have been set by a callback within this very call, so it is tested
        // after it.
        if (r < 0 || name_refused) {
            close();
            return;
        }
        if (r == 0) return;
        // One key at a time: the player answers it before the next method
        // is looked at, so that each one sees the state the key left.
        if (pushed) break;
    }
    // Reached after a pushed key or a full batch, when messages may still be queued; prepare then
    // asks for a zero timeout. The return on r == 0 leaves more false.
    more = true;
}

// A repeated call skips the bus and only clears the input source again. The library stays loaded
// for a later start.
void MprisService::close() {
    if (bus) sd.sd_bus_close_unref(bus);   // never waits for the bus on the way out
    bus = nullptr;
    more = false;
    console_set_input_source(nullptr);
}

bool utf8_valid(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the first byte give the length of the character: 0xC3 >> 5 is 6, so two
        // bytes. A stray continuation byte or one from 0xF8 up gives 0 and fails.
        int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > s.size()) return false;
        // The mask drops the length marks, leaving five bits for two bytes, four for three and
        // three for four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        uint32_t cp = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 AF decodes to 0x2F, below the 0x80 that two bytes must
        // reach), surrogates, values beyond Unicode and zero, which a D-Bus string cannot hold.
        if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::string mpris_text(const std::string& bytes) {
    // Without a zero byte find returns npos, and the whole string is kept.
    std::string s = bytes.substr(0, bytes.find('\0'));
    // Fixed-width tag fields are padded with blanks.
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (utf8_valid(s)) return s;
    // If any part is not valid UTF-8, the whole text is read as Latin-1, each high byte becoming
    // two: 0xE9 turns into C3 A9.
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string mpris_file_uri(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char here[4096];
        // A relative path is taken from the directory current at the time of this call. If getcwd
        // fails, the path stays relative; "." and ".." parts are not resolved.
        if (getcwd(here, sizeof here)) absolute = std::string(here) + "/" + path;
    }
    std::string uri = "file://";
    const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : absolute) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            uri += static_cast<char>(c);
        } else {
            // The path's raw bytes are escaped without any character set conversion, so the
            // address decodes to the same file name: a space becomes %20.
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

void mpris_start(NowPlaying& now) {
    if (service.bus) return;
    const char* off = std::getenv("VINYLOX_MPRIS");
    // Only the exact text "0" switches the service off; an empty or other value leaves it on.
    if (off && std::strcmp(off, "0") == 0) return;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return;
    if (!load_sd_bus()) return;
    // Set before the bus is opened, since the handlers use the record without a null check.
    service.now = &now;
    service.name_refused = false;
    if (sd.sd_bus_open_user(&service.bus) < 0) {
        service.bus = nullptr;
        return;
    }
    // The objects are registered before the name is requested, so a client that sees the name
    // finds them there. The answer to the request arrives later, in name_answer during a serve.
    if (sd.sd_bus_add_object_vtable(service.bus, nullptr, OBJECT_PATH, ROOT_INTERFACE, root_vtable, nullptr) < 0 ||
        sd.sd_bus_add_object_vtable(service.bus, nullptr, OBJECT_PATH, PLAYER_INTERFACE, player_vtable, nullptr) < 0 ||
        sd.sd_bus_request_name_async(service.bus, nullptr, BUS_NAME, 0, name_answer, nullptr) < 0) {
        service.close();
        return;
    }
    // The starting values count as already told, so the first prepare announces only what changed
    // since; a client reads the rest through the getters.
    service.shown = Announced{now.state, metadata_key(now), now.volume, now.rate, abilities(now), now.jumps};
    // Done last, so that the key waits get the service only when it is fully set up.
    console_set_input_source(&service);
}

void mpris_stop() { service.close(); }
