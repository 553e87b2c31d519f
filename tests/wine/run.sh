#!/bin/sh
# Runs a Windows program under Wine in a prefix of its own, headless:
#   run.sh --prefix DIR program.exe [arguments...]
#   run.sh --prefix DIR --init        (only creates the prefix)
# The prefix is created on first use (under a lock, so parallel test runs
# share one), with the null graphics driver so that hidden top-level windows
# exist without a display, and without the .NET and HTML runtimes.
set -e
if [ "$1" = "--prefix" ]; then
    prefix=$2
    shift 2
else
    prefix=${WINEPREFIX:-$PWD/wineprefix}
fi
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$prefix/.dovrel-ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/.dovrel-ready" ]; then
            wineboot -i >/dev/null 2>&1
            wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
            # A crash starts a "debugger" that exits at once, so the program
            # ends and its test fails instead of waiting on winedbg.
            wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
                /d 'cmd.exe /c exit 1' /f >/dev/null 2>&1
            wineserver -w
            touch "$prefix/.dovrel-ready"
        fi
    ) 9>"$prefix.lock"
fi
[ "$1" = "--init" ] && exit 0
exec wine "$@"
