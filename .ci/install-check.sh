#!/usr/bin/env bash
# CI stage: the install and the packages.
#   - cmake --install into a temporary prefix; the installed dovrel --help
#   - the manual page renders without warnings (mandoc -T lint, groff -ww)
#   - cpack -G DEB builds a package whose listing holds the program, the
#     manual page and the docs
# Builds in INSTALL_BUILD (default build-install/) inside the repository.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-2}
BUILD=${INSTALL_BUILD:-build-install}

packages=(cmake ninja-build g++ mandoc groff-base man-db dpkg-dev file)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

fail() { echo "install-check: $*" >&2; exit 1; }

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOVREL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target dovrel >/dev/null

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$BUILD" --prefix "$prefix" >/dev/null
for f in bin/dovrel share/man/man1/dovrel.1 share/doc/dovrel/README.md \
         share/doc/dovrel/keys.md share/doc/dovrel/commands.md; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
echo "install-check: installed into a temporary prefix"

# --help and --version need no terminal.
"$prefix/bin/dovrel" --help </dev/null >"$prefix/help.txt" || fail "--help exited $?"
for option in "-C" "-c cipher" "-i identity_file" "-l login" "-p port" \
              "-L \[bind_address:\]port:host:hostport" "-h, --help" "-V, --version"; do
    grep -q -- "^  $option" "$prefix/help.txt" || fail "--help does not list $option"
done
"$prefix/bin/dovrel" --version </dev/null | grep -q "^Dovrel " || fail "--version"
echo "install-check: the installed dovrel --help and --version work"

man=$prefix/share/man/man1/dovrel.1
grep -q '@DOVREL_VERSION@' "$man" && fail "the manual page's version was not filled in"
lint=$(mandoc -T lint -W warning "$man" 2>&1 || true)
[ -z "$lint" ] || fail "mandoc -T lint: $lint"
warn=$(groff -t -man -ww -z "$man" 2>&1 || true)
[ -z "$warn" ] || fail "groff -ww: $warn"
warn=$(MANWIDTH=80 man -l "$man" 2>&1 >/dev/null || true)
[ -z "$warn" ] || fail "man -l: $warn"
echo "install-check: the manual page renders without warnings"

(cd "$BUILD" && cpack -G DEB >/dev/null)
deb=$(ls "$BUILD"/dovrel_*.deb | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb"
listing=$(dpkg-deb -c "$deb")
for f in ./usr/bin/dovrel ./usr/share/man/man1/dovrel.1 ./usr/share/doc/dovrel/README.md \
         ./usr/share/doc/dovrel/commands.md; do
    grep -q " $f\$" <<<"$listing" || fail "$deb lacks $f"
done
info=$(dpkg-deb -f "$deb" Package Version Section Maintainer Depends Description)
for field in "Package: dovrel" "Section: net" "Maintainer:" "Depends: .*libc6" "Description:"; do
    grep -q "$field" <<<"$info" || fail "$deb control lacks '$field'"
done
echo "install-check: $(basename "$deb"): $(grep '^Depends' <<<"$info")"
