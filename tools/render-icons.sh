#!/usr/bin/env bash
# Renders the icons' PNG sizes from their SVGs (rsvg-convert, Debian package librsvg2-bin).
# Run it after changing an SVG, and commit the pictures.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for svg in *.svg; do
  for size in 48 64 128 256; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" "$svg" -o "hicolor/${size}x${size}/apps/${svg%.svg}.png"
  done
done
