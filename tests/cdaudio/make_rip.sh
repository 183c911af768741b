#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes a disc image laid out as ripping programs write them: a cue sheet and its
# data files (CD audio, 44.1 kHz 16-bit stereo, written with sox).
# Usage: make_rip.sh FOLDER SHEET LAYOUT TRACK...
#   LAYOUT  one:NAME     every track in the one BINARY file NAME (not named like the sheet)
#           motorola:NAME  the same with big-endian samples (MOTOROLA)
#           bin          one BINARY file per track; a track's pregap ends the file before it
#                        (its INDEX 00 there, INDEX 01 at the start of its own file)
#           wave         one WAVE file per track, each beginning with its own pregap
#           flac:NAME    every track in the one FLAC file NAME (FILE "NAME" WAVE)
#           flacs        one FLAC file per track, laid out as wave
#   TRACK   HZ:SECONDS:GAP   GAP frames of silence (the pregap, INDEX 00) before SECONDS of a
#                            sine tone (INDEX 01); a GAP of pN is a PREGAP of N frames that no
#                            file holds. Whole seconds are whole sectors (75 per second).
# Per-track files are named like 01 - Tone 440 Hz "live".bin: blanks and quotes.
set -e
dir=$1
sheet="$dir/$2"
layout=$3
shift 3
mkdir -p "$dir"
: >"$sheet"
msf() { printf '%02d:%02d:%02d' $(($1 / 4500)) $(($1 / 75 % 60)) $(($1 % 75)); }
# raw_audio FILE LENGTH SYNTH...: appends LENGTH (seconds, or samples with s) of raw CD audio to FILE.
raw_audio() {
    out=$1; length=$2; shift 2
    order=-L
    [ "$layout" = "${layout#motorola:}" ] || order=-B
    sox -q -D -r 44100 -c 2 -n -r 44100 -c 2 -b 16 -e signed-integer $order -t raw - synth "$length" "$@" gain -6 >>"$out"
}
silence() { raw_audio "$1" "$(($2 * 588))s" sine 0 gain -200; }   # a sine of 0 Hz: every sample 0

# to_flac RAW FLAC: encodes raw CD audio as FLAC and removes the raw file.
to_flac() {
    flac --silent --force --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 \
        --sample-rate=44100 "$1" -o "$2"
    rm -f "$1"
}

case $layout in
    one:*|motorola:*|flac:*)
        name=${layout#*:}
        type=BINARY
        [ "$layout" = "${layout#motorola:}" ] || type=MOTOROLA
        [ "$layout" = "${layout#flac:}" ] || type=WAVE
        : >"$dir/$name"
        printf 'REM GENRE Test\r\nPERFORMER "Tones"\r\nFILE "%s" %s\r\n' "$name" "$type" >>"$sheet" ;;
    bin|wave|flacs) ;;
    *) echo "make_rip.sh: unknown layout $layout" >&2; exit 2 ;;
esac

number=1
frame=0           # where the next write goes in the current file
previous=""       # the file of the track before (bin layout)
for track in "$@"; do
    hz=${track%%:*}; rest=${track#*:}; seconds=${rest%%:*}; gap=${rest#*:}
    pregap=0
    case $gap in p*) pregap=${gap#p}; gap=0 ;; esac
    nn=$(printf '%02d' "$number")
    case $layout in
        one:*|motorola:*|flac:*)
            printf '  TRACK %s AUDIO\r\n' "$nn" >>"$sheet"
            [ "$pregap" -eq 0 ] || printf '    PREGAP %s\r\n' "$(msf "$pregap")" >>"$sheet"
            if [ "$gap" -gt 0 ]; then
                printf '    INDEX 00 %s\r\n' "$(msf "$frame")" >>"$sheet"
                silence "$dir/$name" "$gap"
                frame=$((frame + gap))
            fi
            printf '    INDEX 01 %s\r\n' "$(msf "$frame")" >>"$sheet"
            raw_audio "$dir/$name" "$seconds" sine "$hz"
            frame=$((frame + seconds * 75)) ;;
        bin)
            file="$nn - Tone $hz Hz \"live\".bin"
            : >"$dir/$file"
            if [ "$gap" -gt 0 ] && [ -n "$previous" ]; then
                # The pregap closes the file before: INDEX 00 there.
                printf '  TRACK %s AUDIO\r\n    INDEX 00 %s\r\n' "$nn" "$(msf "$frame")" >>"$sheet"
                silence "$dir/$previous" "$gap"
                printf 'FILE "%s" BINARY\r\n    INDEX 01 00:00:00\r\n' "$file" >>"$sheet"
            else
                printf 'FILE "%s" BINARY\r\n  TRACK %s AUDIO\r\n' "$file" "$nn" >>"$sheet"
                [ "$pregap" -eq 0 ] || printf '    PREGAP %s\r\n' "$(msf "$pregap")" >>"$sheet"
                if [ "$gap" -gt 0 ]; then
                    printf '    INDEX 00 00:00:00\r\n' >>"$sheet"
                    silence "$dir/$file" "$gap"
                fi
                printf '    INDEX 01 %s\r\n' "$(msf "$gap")" >>"$sheet"
            fi
            raw_audio "$dir/$file" "$seconds" sine "$hz"
            frame=$((seconds * 75))
            previous=$file ;;
        wave|flacs)
            file="Track $nn (Tone $hz Hz).wav"
            [ "$layout" = wave ] || file="Track $nn (Tone $hz Hz).flac"
            raw="$dir/.track.raw"
            : >"$raw"
            printf 'FILE "%s" WAVE\r\n  TRACK %s AUDIO\r\n' "$file" "$nn" >>"$sheet"
            [ "$pregap" -eq 0 ] || printf '    PREGAP %s\r\n' "$(msf "$pregap")" >>"$sheet"
            if [ "$gap" -gt 0 ]; then
                printf '    INDEX 00 00:00:00\r\n' >>"$sheet"
                silence "$raw" "$gap"
            fi
            printf '    INDEX 01 %s\r\n' "$(msf "$gap")" >>"$sheet"
            raw_audio "$raw" "$seconds" sine "$hz"
            if [ "$layout" = wave ]; then
                sox -q -D -r 44100 -c 2 -b 16 -e signed-integer -L -t raw "$raw" -t wav "$dir/$file"
                rm -f "$raw"
            else
                to_flac "$raw" "$dir/$file"
            fi ;;
    esac
    number=$((number + 1))
done
case $layout in flac:*) mv "$dir/$name" "$dir/.disc.raw" && to_flac "$dir/.disc.raw" "$dir/$name" ;; esac
