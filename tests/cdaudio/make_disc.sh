#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes a test disc image: one raw .bin (CD audio, 44.1 kHz 16-bit stereo little-endian,
# written with sox) and the .cue sheet naming its tracks.
# Usage: make_disc.sh FOLDER NAME TRACK...
#   TRACK is audio:HZ:SECONDS (a sine tone) or data:SECONDS (white noise as MODE1/2352 sectors,
#   loud if it were ever played as audio). Whole seconds are whole sectors (75 per second).
set -e
dir=$1
name=$2
shift 2
mkdir -p "$dir"
bin="$dir/$name.bin"
cue="$dir/$name.cue"
: >"$bin"
printf 'FILE "%s.bin" BINARY\n' "$name" >"$cue"
number=1
frame=0
for track in "$@"; do
    kind=${track%%:*}
    rest=${track#*:}
    case $kind in
        audio) hz=${rest%%:*}; seconds=${rest#*:}; mode=AUDIO; synth="sine $hz"; gain=-6 ;;
        data) seconds=$rest; mode=MODE1/2352; synth=whitenoise; gain=-6 ;;
        *) echo "make_disc.sh: unknown track $track" >&2; exit 2 ;;
    esac
    sox -q -D -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw - synth "$seconds" $synth gain $gain >>"$bin"
    mm=$((frame / 4500)); ss=$((frame / 75 % 60)); ff=$((frame % 75))
    printf '  TRACK %02d %s\n    INDEX 01 %02d:%02d:%02d\n' "$number" "$mode" "$mm" "$ss" "$ff" >>"$cue"
    frame=$((frame + seconds * 75))
    number=$((number + 1))
done
