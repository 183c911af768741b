#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the help file and the compressed manual page from the manual page.
# Usage: doc/make_docs.sh vinylox.1 vinylox.txt vinylox.1.gz
# groff's latin1 device keeps the text plain (ASCII hyphens and quotes, no
# overstriking) and has the door key's glyph; iconv turns that into UTF-8.
set -e
page="$1"; help="$2"; packed="$3"
groff -man -Tlatin1 -P-cbou -ww "$page" > "$help.latin1"
iconv -f latin1 -t utf-8 "$help.latin1" > "$help"
rm -f "$help.latin1"
gzip -9n -c "$page" > "$packed"
