#!/bin/bash
# The Windows build: cross-compiles with mingw-w64, runs the unit tests under
# Wine, the end-to-end smoke test (dovrel.exe under Wine in tmux), the key
# maker (dovrel-keygen.exe makes keys and reads them back), the program run
# as ssh is on pipes, files and the console, and the file copier
# (dovrel-scp.exe copies Cyrillic names both ways). Wine's code pages
# follow the Unix locale: the tests run where they are not Cyrillic, in
# LANG=en_US.UTF-8 (1252) and ja_JP.UTF-8 (932), and the smoke test also runs
# a build whose manifest lacks the UTF-8 code page.
#
#   bash .ci/windows.sh              build folder build-win/ in the tree
#   BUILD_WIN=/path bash .ci/windows.sh
#
# Installs what it needs with apt-get when it is missing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_WIN:-$root/build-win}
jobs=${JOBS:-8}
prefix=$build/wineprefix

stage_start=$SECONDS
stage() {
    local now=$SECONDS
    [ -n "${stage_name:-}" ] && echo "windows: $stage_name took $((now - stage_start))s"
    stage_name=$1
    stage_start=$now
    echo "windows: $stage_name"
}

stage "packages"
packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 cmake ninja-build googletest tmux python3
          python3-pycryptodome mandoc unzip locales-all)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

status=0
stage "cross build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DDOVREL_WERROR=ON >/dev/null
# Every target that can be built is, so the tests below still report on them.
if ! cmake --build "$build" -j "$jobs" -- -k 0; then
    echo "windows: BUILD FAILED (tests of targets that built still run)"
    status=1
fi
[ -f "$build/dovrel.exe" ] || { echo "windows: no dovrel.exe"; exit 1; }

stage "Wine prefix"
unset DISPLAY WAYLAND_DISPLAY
"$root/tests/wine/run.sh" --prefix "$prefix" --init

# Wine takes the locale when its server starts: it is stopped between two.
in_locale() {
    local lang=$1
    shift
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    LANG=$lang LC_ALL=$lang "$@"
}

stage "unit tests under Wine (en_US.UTF-8)"
# A failed test runs once more: under Wine, with the tests side by side, a
# loopback socket's data has been seen to arrive one event later than the
# port forward test expects (PortForwardTest.EachDirectionClosesOnItsOwnInEveryOrder,
# about one run in ten; it always passes alone). A test that fails twice fails.
in_locale en_US.UTF-8 ctest --test-dir "$build" -j "$jobs" --output-on-failure --repeat until-pass:2 || status=1

stage "Windows layer tests under Wine (ja_JP.UTF-8)"
in_locale ja_JP.UTF-8 ctest --test-dir "$build" -j "$jobs" --output-on-failure -R '^win32_' || status=1

stage "smoke test under Wine (en_US.UTF-8)"
in_locale en_US.UTF-8 /usr/bin/python3 "$root/tests/wine/smoke.py" "$build" || status=1

stage "ssh mode under Wine (en_US.UTF-8)"
# dovrel.exe -T/-t against the peer server: pipes, files, the console.
in_locale en_US.UTF-8 /usr/bin/python3 "$root/tests/wine/ssh_mode.py" "$build" || status=1

stage "smoke test without the manifest's UTF-8 code page (ja_JP.UTF-8)"
noacp=${BUILD_WIN_NOACP:-$build-noacp}
cmake -S "$root" -B "$noacp" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DDOVREL_WERROR=ON \
    -DDOVREL_TESTS=OFF -DDOVREL_MANIFEST_UTF8=OFF >/dev/null
if cmake --build "$noacp" -j "$jobs" --target dovrel; then
    if grep -q activeCodePage "$noacp/dovrel.exe"; then
        echo "windows: the build without the UTF-8 code page still has it"; status=1
    fi
    ln -sfn "$prefix" "$noacp/wineprefix"
    in_locale ja_JP.UTF-8 /usr/bin/python3 "$root/tests/wine/smoke.py" "$noacp" || status=1
else
    echo "windows: BUILD WITHOUT THE UTF-8 CODE PAGE FAILED"; status=1
fi

stage "key maker under Wine"
# A key without and one with a passphrase: written, fingerprinted, its public
# line printed again from the private file, the passphrase changed.
keys=$(mktemp -d)
keygen() { "$root/tests/wine/run.sh" --prefix "$prefix" "$build/dovrel-keygen.exe" "$@" </dev/null; }
keygen_check() {
    local what=$1
    shift
    "$@" || { echo "windows: dovrel-keygen.exe: $what failed"; status=1; return 1; }
}
if keygen_check "making a key" keygen -q -b 1024 -N "" -C wine-plain -f "Z:$keys/plain" &&
   keygen_check "making a key with a passphrase" keygen -q -N "wine words" -C wine-pass -f "Z:$keys/pass"; then
    for name in plain pass; do
        said=$(keygen -y -f "Z:$keys/$name" | tr -d '\r')
        [ "$said" = "$(cat "$keys/$name.pub")" ] ||
            { echo "windows: dovrel-keygen.exe -y on $name differs from $name.pub"; status=1; }
        fp=$(keygen -l -f "Z:$keys/$name.pub" | tr -d '\r')
        [[ "$fp" =~ ^(1024|2048)\ SHA256:[A-Za-z0-9+/]{43}\ wine-$name\ \(RSA1\)$ ]] ||
            { echo "windows: dovrel-keygen.exe -l on $name says '$fp'"; status=1; }
    done
    keygen_check "changing the passphrase" keygen -q -p -P "wine words" -N "new words" -f "Z:$keys/pass" || true
    if keygen -q -p -P "wine words" -N x -f "Z:$keys/pass" 2>/dev/null; then
        echo "windows: dovrel-keygen.exe took the old passphrase after the change"; status=1
    fi
    keygen_check "taking the new passphrase" keygen -q -p -P "new words" -N "" -f "Z:$keys/pass" || true
    echo "windows: dovrel-keygen.exe made, listed and changed keys"
fi
rm -rf "$keys"

stage "file copier under Wine"
# An upload and downloads with Cyrillic local names against the peer server.
in_locale en_US.UTF-8 /usr/bin/python3 "$root/tests/wine/scp.py" "$build" || status=1

stage "zip package"
if (cd "$build" && cpack -G ZIP >/dev/null); then
    zip=$(ls "$build"/dovrel-*-win64.zip 2>/dev/null | head -n 1)
    listing=$(unzip -Z1 "$zip" 2>/dev/null || true)
    for f in dovrel.exe dovrel-keygen.exe dovrel-scp.exe dovrel.txt dovrel-keygen.txt dovrel-scp.txt doc/README.md; do
        grep -q "/$f\$" <<<"$listing" || { echo "windows: $zip lacks $f"; status=1; }
    done
    echo "windows: $(basename "$zip")"
else
    echo "windows: cpack -G ZIP failed"
    status=1
fi

stage "release build"
# What users get: stripped, with the version resource and the manifest.
release=${BUILD_WIN_RELEASE:-$build-release}
cmake -S "$root" -B "$release" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DDOVREL_TESTS=OFF >/dev/null
if cmake --build "$release" -j "$jobs" --target dovrel dovrel-keygen dovrel-scp; then
    exe=$release/dovrel.exe
    if x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug'; then
        echo "windows: the release dovrel.exe keeps debug information"; status=1
    fi
    strings -el "$exe" | grep -qx "ProductVersion" || { echo "windows: no version resource"; status=1; }
    grep -q "longPathAware" "$exe" || { echo "windows: no manifest"; status=1; }
    grep -q "activeCodePage" "$exe" || { echo "windows: the manifest lacks its UTF-8 code page"; status=1; }
    echo "windows: release dovrel.exe is $(stat -c %s "$exe") bytes"
else
    echo "windows: RELEASE BUILD FAILED"; status=1
fi

stage "done"
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
[ $status -eq 0 ] && echo "windows: passed" || echo "windows: FAILED"
exit $status
