#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the jukebox and starts it on the demo songs (or on the folder given).
# On a machine without a sound device the music goes to vinylox-output.wav.
set -e
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/setup.sh"
songs="${1:-$top/build/demo-songs}"
cd "$songs"

has_sound() {
    ls /dev/snd/pcmC*p >/dev/null 2>&1 && return 0
    [ -n "$XDG_RUNTIME_DIR" ] && { [ -S "$XDG_RUNTIME_DIR/pulse/native" ] || [ -S "$XDG_RUNTIME_DIR/pipewire-0" ]; } && return 0
    return 1
}

if has_sound; then
    exec "$top/build/vinylox"
fi

out="$top/vinylox-output.wav"
echo "No sound device found: the music is written to $out instead."
capture="$(mktemp -d)"
trap 'rm -rf "$capture"' EXIT
# The program writes signed 16-bit frames: the WAV's samples as they come.
printf 'pcm.!default {\n  type file\n  slave.pcm "null"\n  file "| cat >> %s/out.raw"\n  format "raw"\n}\npcm.null { type null }\n' "$capture" > "$capture/asound.conf"
printf '[sound]\nalsa_fragsize = 441\n' > "$capture/allegro.cfg"
status=0
ALSA_CONFIG_PATH="$capture/asound.conf" ALLEGRO="$capture" "$top/build/vinylox" || status=$?
if [ -s "$capture/out.raw" ]; then
    python3 - "$capture/out.raw" "$out" <<'PY'
import sys, wave
data = open(sys.argv[1], "rb").read()
with wave.open(sys.argv[2], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100); w.writeframes(data[: len(data) // 4 * 4])
PY
    echo "Written: $out"
fi
exit $status
