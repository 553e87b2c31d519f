#!/usr/bin/env python3
"""Bulk transfers through a client's ssh mode against the peer server's
native pump alone.

For each cipher (Blowfish, triple DES) and each direction, a file of random
bytes goes through the client and the peer server on 127.0.0.1, whose
native pump (bench/peer_pump --pipes) carries the command's pipes and the
connection both ways:

    download   CLIENT -T ... 127.0.0.1 'cat FILE' > /dev/null
    upload     CLIENT -T ... 127.0.0.1 'cat > /dev/null' < FILE

Printed for each: the client's wall time (the whole run: connection, login,
command, transfer); the time of the pump alone for the same bytes
(peer_pump --alone: the same command on pipes and this end of a loopback
connection, where a client only decrypts and checks each packet, or
encrypts the file's bytes, and no more), the limit any client has with
that server; the client's CPU time (user and system, from wait4); and the
time our cipher alone needs to decrypt (download) or encrypt (upload) the
same bytes (decrypt_time). Also the wall time of `CLIENT ... true`, what
the run costs besides the transfer. Client and pump alone run in turns and
the best of the runs counts.

Last, "ratio NAME VALUE" lines: bulk-DIRECTION-CIPHER-time (client wall
time over the pump alone's) and bulk-DIRECTION-CIPHER-cpu (client CPU time
over our cipher's time).

The client is started as CLIENT -T -o BatchMode=yes -o
StrictHostKeyChecking=no -o Port=PORT -o Cipher=CIPHER -o User=test
127.0.0.1 COMMAND, with a HOME of its own, against a server that takes the
user name without a password. The default client is BUILD_FOLDER/dovrel;
--client '/usr/bin/python3 bench/bulk_standin.py' runs the stand-in (a
client in Python) instead.

Usage: bulk_bench.py BUILD_FOLDER [--client 'COMMAND WORDS'] [MEGABYTES] [RUNS]
  BUILD_FOLDER holds dovrel, bench/peer_pump and bench/decrypt_time (a release build).
  MEGABYTES default 200 (BULK_MB); RUNS per side, default 2.
"""

import os
import shlex
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))

import harness  # noqa: E402

STANDIN = "/usr/bin/python3 " + os.path.join(HERE, "bulk_standin.py")
CIPHERS = ("blowfish", "3des")
# (name, remote command for FILE, whether FILE is the client's input, cipher direction)
DIRECTIONS = (("download", lambda path: "cat " + shlex.quote(path), False, "decrypt"),
              ("upload", lambda path: "cat > /dev/null", True, "encrypt"))


def client_run(client, port, cipher, command, stdin_path, home):
    """Wall and CPU seconds of one client run; raises when it fails."""
    argv = client + ["-T", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                     "-o", "Port=%d" % port, "-o", "Cipher=%s" % cipher, "-o", "User=test",
                     "127.0.0.1", command]
    env = dict(os.environ, HOME=home)
    with open(stdin_path or os.devnull, "rb") as stdin, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=err, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            err.seek(0)
            raise RuntimeError("%s exited with %d: %s" % (shlex.join(argv), proc.returncode,
                                                          err.read().decode("utf-8", "replace")))
    return wall, usage.ru_utime + usage.ru_stime


def pump_alone(pump, direction, cipher, path):
    out = subprocess.run([pump, "--alone", "send" if direction == "download" else "receive",
                          cipher, path], stdout=subprocess.PIPE, text=True, check=True).stdout
    return float(out.split()[-1])


def cipher_alone(build, cipher, size, way):
    """Our cipher's time for the bytes, the best of three."""
    argv = [os.path.join(build, "bench", "decrypt_time"), cipher, str(size)]
    if way == "encrypt":
        argv.append("encrypt")
    return min(float(subprocess.run(argv, stdout=subprocess.PIPE, text=True, check=True)
                     .stdout.split()[-1]) for _ in range(3))


def pumped_sessions(peer):
    with open(peer.log, errors="replace") as handle:
        return handle.read().count("pipes and connection through")


def random_file(folder, megabytes):
    """Writes `megabytes` MB of random bytes to FOLDER/random.bin; returns its path and size."""
    path = os.path.join(folder, "random.bin")
    size = int(megabytes * 1000 * 1000)
    with open(path, "wb") as f:
        for at in range(0, size, 1 << 20):
            f.write(os.urandom(min(1 << 20, size - at)))
    return path, size


def main():
    args = sys.argv[1:]
    client = None
    for i, arg in enumerate(args):
        if arg == "--client" and i + 1 < len(args):
            client = shlex.split(args[i + 1])
            del args[i:i + 2]
            break
        if arg.startswith("--client="):
            client = shlex.split(arg[len("--client="):])
            del args[i]
            break
    if not args:
        print(__doc__)
        return 2
    build = os.path.abspath(args[0])
    if client is None:
        client = [os.path.join(build, "dovrel")]
    megabytes = float(args[1]) if len(args) > 1 else float(os.environ.get("BULK_MB", "200"))
    runs = int(args[2]) if len(args) > 2 else 2
    pump = os.path.join(build, "bench", "peer_pump")
    if not os.access(pump, os.X_OK):
        print("bulk_bench: %s is missing (build with -DDOVREL_BENCH=ON)" % pump)
        return 1

    folder = tempfile.mkdtemp(prefix="bulk-bench-")
    home = os.path.join(folder, "home")
    os.mkdir(home)
    path, size = random_file(folder, megabytes)

    print("client: %s%s" % (shlex.join(client), " (the stand-in)" if client == shlex.split(STANDIN) else ""),
          flush=True)
    ratios = []
    peer = harness.Peer("--pump", pump, "--no-password")
    try:
        for cipher in CIPHERS:
            setup = min(client_run(client, peer.port, cipher, "true", None, home)[0] for _ in range(runs))
            for name, command, upload, way in DIRECTIONS:
                best, cpu, alone = 1e30, 0.0, 1e30
                for _ in range(runs):
                    before = pumped_sessions(peer)
                    wall, used = client_run(client, peer.port, cipher, command(path),
                                            path if upload else None, home)
                    if pumped_sessions(peer) == before:
                        raise RuntimeError("the peer server did not hand the session to %s" % pump)
                    if wall < best:
                        best, cpu = wall, used
                    alone = min(alone, pump_alone(pump, name, cipher, path))
                ours = cipher_alone(build, cipher, size, way)
                print("%-8s %-8s %6.1f MB  client %6.2f s (CPU %6.2f s)  pump alone %6.2f s  "
                      "our %s %ss it in %5.2f s  (the client's run without a transfer: %.2f s)"
                      % (name, cipher, size / 1e6, best, cpu, alone, cipher, way, ours, setup), flush=True)
                ratios.append("ratio bulk-%s-%s-time %.2f" % (name, cipher, best / alone))
                ratios.append("ratio bulk-%s-%s-cpu %.2f" % (name, cipher, cpu / ours))
    finally:
        peer.close()
        subprocess.run(["rm", "-rf", folder])
    for line in ratios:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
