#!/usr/bin/env bash
# CI stage: the install and the packages.
#   - cmake --install into a temporary prefix; the installed dovrel --help
#   - one version everywhere: dovrel --version, the manual page and the
#     package carry the build's version (CPackConfig.cmake)
#   - the installed dovrel-keygen prints a fixture key's fingerprint (-l)
#   - the manual pages render without warnings (mandoc -T lint, groff -ww)
#   - cpack -G DEB builds a package whose listing holds the program, the
#     manual page and the docs, and lintian finds no error in it
# Builds in INSTALL_BUILD (default build-install/) inside the repository.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-2}
BUILD=${INSTALL_BUILD:-build-install}

packages=(cmake ninja-build g++ mandoc groff-base man-db dpkg-dev file lintian)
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
cmake --build "$BUILD" -j "$JOBS" >/dev/null

# The version the build gives the packages; the program and the manual page
# must say the same.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$BUILD/CPackConfig.cmake")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+ ]] || fail "no version in $BUILD/CPackConfig.cmake: '$version'"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$BUILD" --prefix "$prefix" >/dev/null
for f in bin/dovrel bin/dovrel-keygen bin/dovrel-scp share/man/man1/dovrel.1.gz \
         share/man/man1/dovrel-keygen.1.gz share/man/man1/dovrel-scp.1.gz \
         share/doc/dovrel/README.md \
         share/doc/dovrel/keys.md share/doc/dovrel/commands.md share/doc/dovrel/copyright \
         share/doc/dovrel/changelog.gz; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
echo "install-check: installed into a temporary prefix"

# --help and --version need no terminal.
"$prefix/bin/dovrel" --help </dev/null >"$prefix/help.txt" || fail "--help exited $?"
for option in "-C" "-c cipher" "-i identity_file" "-l login" "-p port" \
              "-L \[bind_address:\]port:host:hostport" "-h, --help" "-V, --version"; do
    grep -q -- "^  $option" "$prefix/help.txt" || fail "--help does not list $option"
done
said=$("$prefix/bin/dovrel" --version </dev/null) || fail "--version exited $?"
[ "$said" = "Dovrel $version" ] || fail "--version says '$said', the build's version is $version"
echo "install-check: the installed dovrel --help and --version work (Dovrel $version)"

# The key maker reads a fixture key (test data) without a terminal.
fixture=tests/fixtures/ssh1-keys/id_rsa1_plain
said=$("$prefix/bin/dovrel-keygen" -l -f "$fixture" </dev/null) || fail "dovrel-keygen -l exited $?"
expected="1024 SHA256:qs7r755GAzczftcnTIfY/s5CkmSeW66+jYAHlR8rkps dovrel-test-plain (RSA1)"
[ "$said" = "$expected" ] || fail "dovrel-keygen -l says '$said', not '$expected'"
said=$("$prefix/bin/dovrel-keygen" -l -E md5 -f "$fixture.pub" </dev/null) || fail "dovrel-keygen -l -E md5 exited $?"
expected="1024 MD5:21:07:0b:cb:59:74:a5:0f:8c:bf:6e:3e:fb:40:9c:d8 dovrel-test-plain (RSA1)"
[ "$said" = "$expected" ] || fail "dovrel-keygen -l -E md5 says '$said', not '$expected'"
echo "install-check: the installed dovrel-keygen -l prints the fixture's fingerprints"

# The copier without operands prints its usage and fails; a copy between two
# local names is refused before anything connects.
if "$prefix/bin/dovrel-scp" </dev/null >/dev/null 2>"$prefix/scp.txt"; then fail "dovrel-scp without operands exited 0"; fi
grep -q "^usage: dovrel-scp \[-BCpqrv\]" "$prefix/scp.txt" || fail "dovrel-scp prints no usage: $(cat "$prefix/scp.txt")"
if "$prefix/bin/dovrel-scp" "$prefix/scp.txt" "$prefix/scp2.txt" </dev/null 2>"$prefix/scp.txt"; then
    fail "dovrel-scp between two local names exited 0"
fi
grep -q "^dovrel-scp: .*: a local source needs a remote target" "$prefix/scp.txt" ||
    fail "dovrel-scp between two local names says: $(cat "$prefix/scp.txt")"
echo "install-check: the installed dovrel-scp prints its usage and refuses a local copy"

for name in dovrel dovrel-keygen dovrel-scp; do
    man=$prefix/share/man/man1/$name.1.gz
    title=$(zcat "$man" | grep '^\.TH ')
    grep -qF "\"Dovrel $version\"" <<<"$title" || fail "$name.1's title line is '$title', not of Dovrel $version"
    lint=$(mandoc -T lint -W warning "$man" 2>&1 || true)
    [ -z "$lint" ] || fail "mandoc -T lint $name.1: $lint"
    warn=$(zcat "$man" | groff -t -man -ww -z 2>&1 || true)
    [ -z "$warn" ] || fail "groff -ww $name.1: $warn"
    warn=$(MANWIDTH=80 man -l "$man" 2>&1 >/dev/null || true)
    [ -z "$warn" ] || fail "man -l $name.1: $warn"
done
echo "install-check: the manual pages render without warnings"

rm -f "$BUILD"/dovrel_*.deb  # a package of an earlier version is not this one
(cd "$BUILD" && cpack -G DEB >/dev/null)
deb=$(ls "$BUILD"/dovrel_*.deb | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb"
listing=$(dpkg-deb -c "$deb")
for f in ./usr/bin/dovrel ./usr/bin/dovrel-keygen ./usr/bin/dovrel-scp ./usr/share/man/man1/dovrel.1.gz \
         ./usr/share/man/man1/dovrel-keygen.1.gz ./usr/share/man/man1/dovrel-scp.1.gz \
         ./usr/share/doc/dovrel/README.md \
         ./usr/share/doc/dovrel/commands.md ./usr/share/doc/dovrel/copyright \
         ./usr/share/doc/dovrel/changelog.gz; do
    grep -q " $f\$" <<<"$listing" || fail "$deb lacks $f"
done
info=$(dpkg-deb -f "$deb" Package Version Section Maintainer Depends Description)
for field in "Package: dovrel" "Section: net" "Maintainer:" "Depends: .*libc6" "Description:"; do
    grep -q "$field" <<<"$info" || fail "$deb control lacks '$field'"
done
# Debian spells a pre-release suffix with "~", which sorts before the release.
[ "$(dpkg-deb -f "$deb" Version)" = "${version//-/\~}" ] || fail "$deb has version $(dpkg-deb -f "$deb" Version), not $version"
echo "install-check: $(basename "$deb"): $(grep '^Depends' <<<"$info")"
# Errors fail the check; warnings and notes are printed.
status=0
report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
[ "$status" -eq 0 ] || fail "lintian finds errors in $deb"
echo "install-check: lintian finds no error in $(basename "$deb")"
