#!/usr/bin/env bash
# Runs bench_media_download (pipeline vs curl -o on a 200 MiB video) under a
# private X display. Installs curl, the benchmark's yardstick, when missing.
# usage: bench/media_download.sh <build folder>
set -euo pipefail
build=${1:-build}
if ! command -v curl >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends curl >/dev/null
fi
export GDK_BACKEND=x11 GSK_RENDERER=cairo NO_AT_BRIDGE=1 GTK_A11Y=none
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
exec xvfb-run -a -s "-screen 0 1280x800x24" "$build/bench/bench_media_download"
