#!/usr/bin/env bash
# Starts the program headless on the default simulated board, waits until its
# board is set up, sends SIGTERM and checks the exit code and the settings file.
set -u
prog="$1"
sim_variable="${2:?name of the variable that configures the simulated machine}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME="$tmp/config"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM "$sim_variable"
"$prog" >"$tmp/out" 2>"$tmp/err" &
pid=$!
# Time for the start-up (the signal is taken as soon as the program's own handler is in place).
sleep "${SMOKE_WAIT:-3}"
kill -TERM "$pid"
wait "$pid"
rc=$?
cat "$tmp/err" >&2
if [ "$rc" -ne 0 ]; then echo "exit code $rc" >&2; exit 1; fi
grep -q "headless" "$tmp/err" || { echo "no headless notice on stderr" >&2; exit 1; }
ini="$XDG_CONFIG_HOME/Veltrix/Valdorix470.ini"
[ -f "$ini" ] || { echo "no settings file $ini" >&2; exit 1; }
# The board's sections: its serial's group with the device, display and control panel values.
grep -q '^\[1000001\]' "$ini" || { echo "no section of board 1000001 in $ini" >&2; cat "$ini" >&2; exit 1; }
for key in 'DeviceInfo\\HardwareIdent=Valdorix 470 F' 'Display\\WindowX2=' 'ControlPanel\\SyncDivider='; do
  grep -q "^$key" "$ini" || { echo "missing $key in $ini" >&2; cat "$ini" >&2; exit 1; }
done
echo "smoke: exit 0, settings written"
