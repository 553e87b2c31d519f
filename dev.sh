#!/usr/bin/env bash
# Builds and runs Dovrel, or builds and runs every test.
#   ./dev.sh run [ADDRESS...]   build, then start dovrel
#   ./dev.sh test               build, then run all tests (unit, peer server, end to end)
#   ./dev.sh bench              build and run the benchmarks
# Missing Debian packages are installed when run as root; otherwise the
# exact apt-get line is printed.
set -euo pipefail
cd "$(dirname "$0")"

BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}

need_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" = 0 ]; then
        echo "Installing: ${missing[*]}"
        DEBIAN_FRONTEND=noninteractive apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        echo "Missing packages. Install them with:"
        echo "  sudo apt-get install -y ${missing[*]}"
        exit 1
    fi
}

BUILD_PACKAGES=(cmake ninja-build g++ make zlib1g-dev)
# unicode-data: only the check of the width table against its generator;
# ncurses-bin (infocmp), vim and mc: the keys against terminfo and the host
# programs of the end-to-end tests; curl: fetches through the forwards;
# openssh-client: scp, the remote side of dovrel-scp's tests.
TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libssl-dev zlib1g-dev libvterm-dev pkg-config tmux python3 python3-pycryptodome python3-cryptography procps unicode-data ncurses-bin vim mc curl openssh-client)
BENCH_PACKAGES=(libvterm-dev libssl-dev zlib1g-dev pkg-config)

configure() {
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

case "${1:-}" in
run)
    shift
    need_packages "${BUILD_PACKAGES[@]}" googletest libgtest-dev libgmock-dev
    configure
    cmake --build "$BUILD" --target dovrel -j "$JOBS"
    exec "$BUILD/dovrel" "$@"
    ;;
test)
    shift
    need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    configure "$@"
    cmake --build "$BUILD" -j "$JOBS"
    ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 300
    ;;
bench)
    shift
    need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    BUILD=${BUILD_BENCH:-build-bench}
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOVREL_BENCH=ON -DDOVREL_TESTS=OFF >/dev/null
    cmake --build "$BUILD" -j "$JOBS" --target run_terminal_bench run_crypto_bench run_keygen_bench run_flood_bench run_paste_bench run_prompt_bench run_bulk_bench run_scp_bench run_forward_bench
    ;;
*)
    sed -n '2,8p' "$0"
    exit 2
    ;;
esac
