#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, builds, starts the device simulator on a pseudo-terminal
# and opens the configurator connected to it. The simulator stops when the window closes.
set -euo pipefail
cd "$(dirname "$0")"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display to open the configurator on (DISPLAY is not set)." >&2
  echo "Headless, run it as:  xvfb-run -a -s \"-screen 0 1280x1024x24\" ./run.sh" >&2
  exit 2
fi

source ./packages.sh
install_missing_packages

build=${SOLVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja ${SOLVANE_CMAKE_ARGS:-} >/dev/null
# What `cmake --install` installs is built too, so that an install may follow at once.
cmake --build "$build" -j "$(nproc)" --target SolvaneHVSuite devsim_program Tavrix solvane_machine_hive

work=$(mktemp -d "${TMPDIR:-/tmp}/solvane-run.XXXXXX")
devsim_pid=""
cleanup() {
  if [ -n "$devsim_pid" ]; then kill "$devsim_pid" 2>/dev/null || true; wait "$devsim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

link="$work/drive"
profile=${SOLVANE_DEVSIM_PROFILE:-tools/devsim/profiles/run_servo_drive.txt}
"$build/tools/devsim/devsim" --scenario "$profile" --link "$link" >"$work/devsim.log" 2>&1 &
devsim_pid=$!
for _ in $(seq 1 100); do
  [ -e "$link" ] && break
  if ! kill -0 "$devsim_pid" 2>/dev/null; then cat "$work/devsim.log" >&2; exit 1; fi
  sleep 0.1
done
[ -e "$link" ] || { echo "run.sh: the device simulator did not start" >&2; cat "$work/devsim.log" >&2; exit 1; }

set +e
"$build/app/SolvaneHVSuite" "goonline=$link:rate115200 node1" "$@"
status=$?
set -e
exit $status
