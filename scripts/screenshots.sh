#!/usr/bin/env bash
# Writes the pictures of the windows into docs/screenshots: every window test that knows
# ZELMAR_SCREENSHOT_DIR saves its picture there, offscreen. The login dialog (login.png); on a
# 1366x768 screen the main window with a track open (main-window.png), the admission dialogs
# (major-dialog.png, return-reason-dialog.png, admission-method-dialog.png), the assignment's
# unit and pre-delivery dialogs (assign-units.png, pre-delivery.png) and the main window with
# the docked list at a pause (assign-pause.png), the busy and progress windows
# (busy-window.png, progress-window.png), the major state panel docked below the grid in both
# views (major-state.png, major-state-list.png), the examinee detail window on its first two
# pages (detail-page.png, detail-scores.png) and "选项" with the field layout page
# (field-layout.png); the same windows on a 1024x768 screen go into
# docs/screenshots/1024x768. The leader's group windows (group_user_man_<w>.png,
# group_user_edit_<w>.png, group_select_users_<w>.png, group_opinions_<w>.png) and the export
# window (dump-to-file-<w>x768.png) are saved for both widths, as are the mail window, its editor
# and recipient dialog (mail_viewer_<w>.png, mail_editor_<w>.png, mail_recipients_<w>.png). The window tests check their
# layout whether or not pictures are taken; look at the pictures for what a check cannot see.
#
#   scripts/screenshots.sh [build-dir]      (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
out="$root/docs/screenshots"
mkdir -p "$out"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# Build the window tests only.
targets=$(ninja -C "$build" -t targets all | sed -n 's/^\(ui_[A-Za-z0-9_]*_test\): .*/\1/p' | sort -u)
if [ -n "$targets" ]; then
  # shellcheck disable=SC2086
  ninja -C "$build" -j2 $targets
fi
export ZELMAR_SCREENSHOT_DIR="$out"
export QT_QPA_PLATFORM=offscreen
status=0
ctest --test-dir "$build" -R '^ui_' --output-on-failure || status=$?
ls -l "$out"/*.png "$out"/*/*.png
exit "$status"
