#!/usr/bin/python3
"""dovrel-scp.exe under Wine against the peer server on 127.0.0.1: an upload
and a download of a file whose local name is Cyrillic (and a download into a
new Cyrillic name), with a Windows path (Z:\\...) and a backslash folder;
the bytes are compared and both exit statuses must be 0. A missing remote
file gives status 1.

    scp.py BUILD_DIR

BUILD_DIR holds dovrel-scp.exe; Wine runs it through tests/wine/run.sh with
the prefix BUILD_DIR/wineprefix. Run it in a locale whose code page is not
Windows-1251 (LANG=en_US.UTF-8): the names must not depend on it.
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "run.sh")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import Peer  # noqa: E402

NAME = "Файл данных.bin"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def main(argv):
    build = os.path.abspath(argv[1])
    exe = os.path.join(build, "dovrel-scp.exe")
    prefix = os.path.join(build, "wineprefix")
    folder = tempfile.mkdtemp(prefix="dovrel-wine-scp-")
    failures = []
    os.makedirs(os.path.join(folder, "peer"))
    peer = Peer("--no-password", workdir=os.path.join(folder, "peer"))
    try:
        for sub in ("up", "remote", "down"):
            os.makedirs(os.path.join(folder, sub))
        data = os.urandom(3 * 1024 * 1024 + 17)
        with open(os.path.join(folder, "up", NAME), "wb") as f:
            f.write(data)

        def scp(*args):
            argv = [RUN, "--prefix", prefix, exe, "-q", "-o", "StrictHostKeyChecking=accept-new", "-P",
                    str(peer.port)] + list(args)
            return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

        def check(what, done, status, path=None):
            if done.returncode != status:
                failures.append("%s: exit status %d, not %d: %s" % (what, done.returncode, status,
                                                                     done.stderr.decode("utf-8", "replace")))
            elif path is not None:
                try:
                    with open(path, "rb") as f:
                        same = f.read() == data
                except OSError as error:
                    same = False
                    failures.append("%s: %s" % (what, error))
                if not same:
                    failures.append("%s: %s differs from the file sent" % (what, path))
            print("wine scp: %s: %s" % (what, "ok" if not failures else "FAILED"), flush=True)

        check("upload", scp(windows_path(os.path.join(folder, "up", NAME)), "test@127.0.0.1:%s/remote/" % folder),
              0, os.path.join(folder, "remote", NAME))
        check("download into a folder",
              scp("test@127.0.0.1:%s/remote/%s" % (folder, NAME), windows_path(os.path.join(folder, "down"))), 0,
              os.path.join(folder, "down", NAME))
        check("download to a new name",
              scp("test@127.0.0.1:%s/remote/%s" % (folder, NAME), windows_path(os.path.join(folder, "down", "Копия.bin"))),
              0, os.path.join(folder, "down", "Копия.bin"))
        check("a missing remote file", scp("test@127.0.0.1:%s/remote/nothing" % folder,
                                           windows_path(os.path.join(folder, "down"))), 1)
    finally:
        peer.close()
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("wine scp: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
