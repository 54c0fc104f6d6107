#!/usr/bin/env bash
# Installs what building and running need, builds the browser (release) and
# opens its window on the given document (a path or a URL) or on the
# bundled start page. Without a display the window runs on a virtual one
# (xvfb-run): a screenshot of it is saved and its path printed.
# Usage: ./run.sh [URL-OR-PATH]
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
# Configured once; the build re-runs CMake by itself when a CMake file changes.
[ -f build/release/build.ninja ] || cmake --preset release >/dev/null
# Only the program and its resources (font map, standard-font metrics).
cmake --build --preset release -j "$(nproc)" --target torvex fonts_base14

torvex=build/release/host/gtk/torvex
# Without a document the browser opens its own start page (the help page by
# default), as it does for a user.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$torvex" "$@"
fi
shot=build/release/torvex-window.png
xvfb-run -a -s "-screen 0 1280x1024x24" scripts/window-shot.sh "$torvex" "$shot" "$@"
echo "Screenshot of the browser's window written to $(pwd)/$shot"
