#!/usr/bin/env bash
# Checks that the C++ sources follow .clang-format: lists every file that
# clang-format would change, with the number of lines it would change, and
# fails if there is one. Changes nothing.
#
#   .ci/format-check.sh            every tracked .cpp and .h file
#   .ci/format-check.sh FILE...    only these
#   DIFF=1 .ci/format-check.sh     also prints the changes clang-format wants
#
# Needs clang-format (Debian: clang-format); prints the apt-get line if it
# is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

FORMAT=${CLANG_FORMAT:-}
if [ -z "$FORMAT" ]; then
    for candidate in clang-format-14 clang-format; do
        if command -v "$candidate" >/dev/null; then
            FORMAT=$candidate
            break
        fi
    done
fi
if [ -z "$FORMAT" ]; then
    echo "clang-format is missing. Install it with:"
    echo "  sudo apt-get install -y clang-format"
    exit 2
fi

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi

bad=0
lines=0
for f in "${files[@]}"; do
    changes=$("$FORMAT" --style=file "$f" | diff -u "$f" - || true)
    [ -z "$changes" ] && continue
    n=$(printf '%s\n' "$changes" | grep -cE '^[-+]([^-+]|$)' || true)
    echo "$f: $n lines differ"
    [ -n "${DIFF:-}" ] && printf '%s\n' "$changes"
    bad=$((bad + 1))
    lines=$((lines + n))
done

if [ "$bad" -gt 0 ]; then
    echo "format check: $bad of ${#files[@]} files differ from .clang-format ($lines changed lines)"
    exit 1
fi
echo "format check: ${#files[@]} files follow .clang-format"
