#!/usr/bin/env bash
# Remakes the sample IMG files from the pictures in src/ with gemimg itself:
#   samples/make_samples.sh path/to/gemimg
set -euo pipefail
gemimg="${1:?usage: make_samples.sh GEMIMG}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
# --header 9: the samples are the plug-in's own files, byte for byte what a
# Windows host gets from the DLL (gemimg's default has 8 header words).
"$gemimg" convert --force --header 9 --dpi 300 src/hatch.pbm hatch-bw.img         # black and white, no repeated lines
"$gemimg" convert --force --header 9 --dpi 300 src/bars.pbm bars-bw.img           # black and white, runs of equal lines
"$gemimg" convert --force --header 9 --dpi 100 src/stripes16.ppm stripes-16.img   # 16 colours, one line repeated
"$gemimg" convert --force --header 9 --dpi 100 src/plaid16.ppm plaid-16.img       # 16 colours, no repeated lines
