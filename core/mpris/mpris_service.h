// SPDX-License-Identifier: MIT
// The media player service on the desktop's session bus. It is served from the
// console's key waits (its descriptor is watched with the keyboard), and its
// methods put into the key input the keys that now.keys names, so that the
// players and the prompt answer them exactly as keys typed.
#pragma once
#include "core/now_playing.h"

// Connects to the session bus named by DBUS_SESSION_BUS_ADDRESS and asks for
// the player's name. Does nothing, and says nothing, without a bus, with
// VINYLOX_MPRIS=0, without the session bus library (loaded here, only when there
// is a bus), or when the name is taken (the service then leaves the bus).
void mpris_start(NowPlaying& now);
void mpris_stop();
// The text as D-Bus must carry it: valid UTF-8 is kept, anything else is read
// as Latin-1.
std::string mpris_text(const std::string& bytes);
// "file://" and the absolute path, with bytes outside the URI's own percent-encoded.
std::string mpris_file_uri(const std::string& path);
