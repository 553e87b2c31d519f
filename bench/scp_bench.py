#!/usr/bin/env python3
"""Files copied with dovrel-scp against the peer server's native pump alone.

For each cipher (Blowfish, triple DES) and each direction, a file of random
bytes is copied through dovrel-scp and the peer server on 127.0.0.1, whose
native pump (bench/peer_pump --pipes) carries the remote scp's pipes and
the connection both ways:

    upload     dovrel-scp ... FILE test@127.0.0.1:FOLDER      (scp -t on the host)
    download   dovrel-scp ... test@127.0.0.1:FILE FOLDER      (scp -f on the host)

Printed for each: the copier's wall time (the whole run: connection, login,
command, copy); the time of the pump alone for the same bytes (peer_pump
--alone, as bulk_bench.py measures it: the receiver for an upload, the
sender for a download); the copier's CPU time (user and system, from
wait4); and the time our cipher alone needs to encrypt (upload) or decrypt
(download) the same bytes. The best of the runs counts. Each copy is
checked: the copied file has the file's size.

Last, "ratio NAME VALUE" lines: scp-DIRECTION-CIPHER-time (the copier's
wall time over the pump alone's) and scp-DIRECTION-CIPHER-cpu (the copier's
CPU time over our cipher's time).

Usage: scp_bench.py BUILD_FOLDER [MEGABYTES] [RUNS]
  BUILD_FOLDER holds dovrel-scp, bench/peer_pump and bench/decrypt_time (a
  release build). MEGABYTES default 200 (SCP_MB); RUNS per side, default 2.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))

import bulk_bench  # noqa: E402
import harness  # noqa: E402

CIPHERS = ("blowfish", "3des")
# (name, the pump alone's side, our cipher's direction)
DIRECTIONS = (("upload", "upload", "encrypt"), ("download", "download", "decrypt"))


def copy_run(scp, port, cipher, source, target, home):
    """Wall and CPU seconds of one copy; raises when it fails."""
    argv = [scp, "-q", "-B", "-o", "StrictHostKeyChecking=no", "-P", str(port), "-c", cipher, source, target]
    env = dict(os.environ, HOME=home)
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            err.seek(0)
            raise RuntimeError("%s exited with %d: %s" % (" ".join(argv), code, err.read().decode("utf-8", "replace")))
    return wall, usage.ru_utime + usage.ru_stime


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    build = os.path.abspath(args[0])
    megabytes = float(args[1]) if len(args) > 1 else float(os.environ.get("SCP_MB", "200"))
    runs = int(args[2]) if len(args) > 2 else 2
    pump = os.path.join(build, "bench", "peer_pump")
    scp = os.path.join(build, "dovrel-scp")
    for program in (pump, scp):
        if not os.access(program, os.X_OK):
            print("scp_bench: %s is missing (build with -DDOVREL_BENCH=ON)" % program)
            return 1

    folder = tempfile.mkdtemp(prefix="scp-bench-")
    home = os.path.join(folder, "home")
    os.mkdir(home)
    path, size = bulk_bench.random_file(folder, megabytes)
    received = os.path.join(folder, "received")
    os.mkdir(received)

    ratios = []
    peer = harness.Peer("--pump", pump, "--no-password")
    try:
        for cipher in CIPHERS:
            for name, side, way in DIRECTIONS:
                best, cpu, alone = 1e30, 0.0, 1e30
                for _ in range(runs):
                    copied = os.path.join(received, "random.bin")
                    if os.path.exists(copied):
                        os.unlink(copied)
                    before = bulk_bench.pumped_sessions(peer)
                    if name == "upload":
                        wall, used = copy_run(scp, peer.port, cipher, path, "test@127.0.0.1:" + received, home)
                    else:
                        wall, used = copy_run(scp, peer.port, cipher, "test@127.0.0.1:" + path, received, home)
                    if bulk_bench.pumped_sessions(peer) == before:
                        raise RuntimeError("the peer server did not hand the session to %s" % pump)
                    if os.path.getsize(copied) != size:
                        raise RuntimeError("%s copied %d bytes of %d" % (name, os.path.getsize(copied), size))
                    if wall < best:
                        best, cpu = wall, used
                    alone = min(alone, bulk_bench.pump_alone(pump, side, cipher, path))
                ours = bulk_bench.cipher_alone(build, cipher, size, way)
                print("%-8s %-8s %6.1f MB  dovrel-scp %6.2f s (CPU %6.2f s)  pump alone %6.2f s  "
                      "our %s %ss it in %5.2f s" % (name, cipher, size / 1e6, best, cpu, alone, cipher, way, ours),
                      flush=True)
                ratios.append("ratio scp-%s-%s-time %.2f" % (name, cipher, best / alone))
                ratios.append("ratio scp-%s-%s-cpu %.2f" % (name, cipher, cpu / ours))
    finally:
        peer.close()
        shutil.rmtree(folder, ignore_errors=True)
    for line in ratios:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
