"""Hostile files in the configuration folder, and no usable home folder, met
by the real program: each case starts within 10 s, shows its message where it
refuses something, ends on SIGTERM and leaves every file that is not the
program's own as it was.

As root (CI) the program runs as an unprivileged user through setpriv, so
that permissions count; otherwise it runs as the user, and the cases that need
another user's files are skipped."""

import os
import re
import shutil
import signal
import stat
import tempfile
import time
import unittest

from harness import Dovrel, Peer, cpu_seconds, wait_until
from session_steps import wait_prompt

ROOT = os.geteuid() == 0
RUN_UID = 65534 if ROOT else os.geteuid()
OTHER_UID = 65533          # another user, not root
NO_PASSWD_UID = 54321      # a user id without a password database entry


def prefix_for(uid):
    if not ROOT:
        return []
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]


def chown_tree(path, uid):
    if not ROOT:
        return
    for root, dirs, files in os.walk(path):
        os.lchown(root, uid, uid)
        for name in dirs + files:
            os.lchown(os.path.join(root, name), uid, uid)


def snapshot(paths):
    """What each path is: type, mode, owner and content (or link target)."""
    shot = {}
    for p in paths:
        try:
            st = os.lstat(p)
        except FileNotFoundError:
            shot[p] = None
            continue
        if stat.S_ISLNK(st.st_mode):
            body = "-> " + os.readlink(p)
        elif stat.S_ISREG(st.st_mode):
            with open(p, "rb") as f:
                body = f.read()
        else:
            body = None
        shot[p] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid, body)
    return shot


def flat(text):
    return re.sub(r"\s", "", text)


def wait_shown(d, text, where):
    """Waits until `text` is on the screen, white space aside (a long line wraps)."""
    wait_until(lambda: flat(text) in flat(d.screen()), "%r on %s" % (text, where), detail=d.screen)


STORE_ENTRIES = ("# Dovrel settings store: name, type and value on each line\n"
                 "alpha\tsz\t0023/1111\nbeta\tsz\t0023/2222\ngamma\tsz\t0023/3333\n")


class World:
    """A home folder with the configuration folder, and a folder for files of
    the user's that the program must leave alone."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="dh-")
        os.chmod(self.home, 0o755)
        self.config = os.path.join(self.home, ".config", "dovrel")
        os.makedirs(self.config, mode=0o700)
        os.chmod(self.config, 0o700)
        self.mine = os.path.join(self.home, "mine")
        os.makedirs(self.mine)
        # An autorun that leaves this file behind when it runs.
        self.proof = os.path.join(self.home, "proof")
        self.foreign = []
        self.owners = {}   # path -> uid to give it after the tree is chowned

    def path(self, name):
        return os.path.join(self.config, name)

    def victim(self, name="victim", text="the user's own file\n"):
        p = os.path.join(self.mine, name)
        with open(p, "w") as f:
            f.write(text)
        os.chmod(p, 0o644)
        self.foreign.append(p)
        return p

    def write(self, name, text, mode=0o600):
        p = self.path(name)
        with open(p, "w") as f:
            f.write(text)
        os.chmod(p, mode)
        return p

    def proof_autorun(self, name="dovrel.run", mode=0o600):
        return self.write(name, "save %s\n" % self.proof, mode)

    def registry(self, run_file):
        return self.write("registry", "# Dovrel settings store\nRunFile\tsz\t%s\n" % run_file)

    def finish(self):
        chown_tree(self.home, RUN_UID)
        for p, uid in self.owners.items():
            if ROOT:
                os.lchown(p, uid, uid)

    def close(self):
        shutil.rmtree(self.home, ignore_errors=True)


class Case:
    def __init__(self, name, plant, message=None, needs_root=False, env=None, uid=None, after=None,
                 not_run=True, peer=False):
        self.name = name
        self.plant = plant
        self.message = message
        self.needs_root = needs_root
        self.env = env or {}
        self.uid = uid
        self.after = after
        self.not_run = not_run
        self.peer = peer


# -- plants --------------------------------------------------------------------

def fifo_autorun(w):
    os.mkfifo(w.path("dovrel.run"), 0o600)


def run_file_zero(w):
    w.registry("/dev/zero")


def run_file_fifo(w):
    fifo = os.path.join(w.mine, "commands")
    os.mkfifo(fifo, 0o600)
    w.foreign.append(fifo)
    w.registry(fifo)


def big_autorun(w):
    w.write("dovrel.run", "save %s\n" % w.proof + "# padding line\n" * (70 * 1024))


def unreadable_autorun(w):
    w.proof_autorun(mode=0o000)


def others_write_autorun(w):
    w.proof_autorun(mode=0o662)


def other_users_autorun(w):
    w.owners[w.proof_autorun(mode=0o644)] = OTHER_UID


def others_write_folder(w):
    w.proof_autorun()
    os.chmod(w.config, 0o777)


def other_users_folder(w):
    w.proof_autorun()
    os.chmod(w.config, 0o755)
    w.owners[w.config] = OTHER_UID


def read_only_folder(w):
    w.proof_autorun()
    os.chmod(w.config, 0o500)


def symlinked_folder(w):
    real = os.path.join(w.home, "real-config")
    os.rename(w.config, real)
    os.chmod(real, 0o750)
    os.symlink(real, w.config)
    w.foreign.append(real)


def seed_symlink(w):
    os.symlink(w.victim(), w.path("dovrel.rnd"))


def registry_symlink(w):
    os.symlink(w.victim("settings", "RunFile\tsz\t/nowhere\n"), w.path("registry"))


# Shared folder planted by another user; the program must not fall back to it.
SHARED = "/tmp/.config/dovrel"


def shared_folder(w):
    os.makedirs(SHARED, exist_ok=True)
    with open(os.path.join(SHARED, "dovrel.run"), "w") as f:
        f.write("save %s\n" % w.proof)
    os.chmod(w.home, 0o777)


def check_save_refused(test, d, w):
    d.send_line("save")
    d.wait_for("No configuration folder: nothing saved")


CASES = [
    Case("autorun is a FIFO", fifo_autorun, "dovrel.run: not a regular file"),
    Case("RunFile names the zero device", run_file_zero, "Unable to open /dev/zero: not a regular file"),
    Case("RunFile names a FIFO", run_file_fifo, "commands: not a regular file"),
    Case("autorun over 1 MiB", big_autorun, "dovrel.run is larger than 1 MiB: not run"),
    Case("autorun unreadable", unreadable_autorun, "dovrel.run: Permission denied", needs_root=not ROOT),
    Case("autorun writable by others", others_write_autorun, "not owned by you or writable by others"),
    Case("autorun of another user", other_users_autorun, "not owned by you or writable by others",
         needs_root=True),
    Case("folder writable by others", others_write_folder, "not owned by you or writable by others"),
    Case("folder of another user", other_users_folder, "not owned by you or writable by others",
         needs_root=True),
    Case("read-only folder keeps its mode", read_only_folder, None, not_run=False),
    Case("symlinked folder keeps its mode", symlinked_folder, None, not_run=False),
    Case("seed file is a symlink", seed_symlink, None, not_run=False),
    Case("settings store is a symlink", registry_symlink, None, not_run=False),
    Case("no home folder", shared_folder, "No usable home folder: running without a configuration folder",
         needs_root=True, env={"HOME": None, "XDG_CONFIG_HOME": None}, uid=NO_PASSWD_UID,
         after=check_save_refused),
]


class HostileFilesTest(unittest.TestCase):
    def run_case(self, case):
        w = World()
        shared_made = False
        try:
            if case.plant is shared_folder:
                if os.path.exists(SHARED):
                    self.skipTest("%s exists already" % SHARED)
                shared_made = True
            case.plant(w)
            w.finish()
            mode_before = stat.S_IMODE(os.stat(w.config).st_mode)
            before = snapshot(w.foreign)
            d = Dovrel(home=w.home, env=case.env, start=False, prefix=prefix_for(case.uid or RUN_UID))
            chown_tree(d.log_dir, case.uid or RUN_UID)
            os.chmod(d.log_dir, 0o777)
            try:
                started = time.time()
                d.start()    # waits up to 10 s for the program's title
                self.assertLess(time.time() - started, 10.5)
                if case.message:
                    for key, title in (("M-F10", "System Console [10]"), ("M-F11", "Log Console [11]")):
                        d.send_keys(key)
                        d.wait_for_title(title)
                        wait_shown(d, case.message, title)
                    d.send_keys("M-F10")
                    d.wait_for_title("System Console [10]")
                if case.after:
                    case.after(self, d, w)
                pid = d.program_pid()
                os.kill(pid, signal.SIGTERM)
                self.assertEqual(d.wait_exit(), 0)
            finally:
                d.close()
            self.assertEqual(snapshot(w.foreign), before, "a file that is not the program's changed")
            if case.not_run:
                self.assertFalse(os.path.exists(w.proof), "the refused autorun file ran")
            if os.path.isdir(w.config) and not os.path.islink(w.config):
                self.assertEqual(stat.S_IMODE(os.stat(w.config).st_mode), mode_before,
                                 "the folder's mode changed")
            if case.plant is symlinked_folder:
                self.assertEqual(stat.S_IMODE(os.stat(w.config).st_mode), 0o750)
            if case.plant is seed_symlink:
                st = os.lstat(w.path("dovrel.rnd"))
                self.assertTrue(stat.S_ISREG(st.st_mode))
                self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
                self.assertEqual(st.st_size, 600)
        finally:
            if shared_made:
                shutil.rmtree(SHARED, ignore_errors=True)
                try:
                    os.rmdir(os.path.dirname(SHARED))
                except OSError:
                    pass
            w.close()

    def test_hostile_files(self):
        for case in CASES:
            with self.subTest(case.name):
                if case.needs_root and not ROOT:
                    self.skipTest("needs root to plant another user's files")
                self.run_case(case)

    def connect(self, d, port, question, answer="y"):
        d.send_keys("M-F1")
        d.wait_for_title(lambda t: t.endswith("[1]"))
        d.send_line("test@127.0.0.1:%d" % port)
        d.wait_for(question)
        d.send_line(answer)
        if answer == "y":
            d.wait_for("password:")
            d.send_line("secret")
            wait_prompt(d)

    def log_has(self, d, text):
        d.send_keys("M-F11")
        d.wait_for_title("Log Console [11]")
        wait_shown(d, text, "the log")
        d.send_keys("M-F1")

    def test_host_key_cache_files(self):
        unavailable = "unable to open the host key cache"
        not_cached = "carry on connecting?"

        def unreadable(w):
            p = w.write("SshHostKeys", STORE_ENTRIES, 0o000)
            w.foreign.append(p)

        def folder(w):
            os.mkdir(w.path("SshHostKeys"), 0o700)
            w.foreign.append(w.path("SshHostKeys"))

        def symlink(w):
            os.symlink(w.victim("keys", STORE_ENTRIES), w.path("SshHostKeys"))

        def planted_temporaries(w):
            w.write("SshHostKeys", STORE_ENTRIES)
            w.victim()

        cases = [
            ("unreadable cache with entries", unreadable, unavailable, "SshHostKeys"),
            ("cache is a folder", folder, unavailable, "is not a regular file"),
            ("cache is a symlink", symlink, not_cached, None),
            ("temporary names planted", planted_temporaries, not_cached, None),
        ]
        with Peer() as peer:
            for name, plant, question, logged in cases:
                with self.subTest(name):
                    w = World()
                    try:
                        plant(w)
                        w.finish()
                        before = snapshot(w.foreign)
                        d = Dovrel(home=w.home, start=False, prefix=prefix_for(RUN_UID))
                        chown_tree(d.log_dir, RUN_UID)
                        try:
                            d.start()
                            if plant is planted_temporaries:
                                # The names an old build would have used for its writes.
                                pid = d.program_pid()
                                for store in ("SshHostKeys", "registry"):
                                    link = w.path("%s.tmp%d" % (store, pid))
                                    os.symlink(w.foreign[0], link)
                                    if ROOT:
                                        os.lchown(link, RUN_UID, RUN_UID)
                            self.connect(d, peer.port, question)
                            if logged:
                                self.log_has(d, "con1: unable to open the host key cache")
                                self.log_has(d, logged)
                            os.kill(d.program_pid(), signal.SIGTERM)
                            self.assertEqual(d.wait_exit(), 0)
                        finally:
                            d.close()
                        self.assertEqual(snapshot(w.foreign), before, "a file that is not the program's changed")
                        if question == not_cached:
                            st = os.lstat(w.path("SshHostKeys"))
                            self.assertTrue(stat.S_ISREG(st.st_mode))
                            self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
                            with open(w.path("SshHostKeys")) as f:
                                entries = [l for l in f if l.strip() and not l.startswith("#")]
                            self.assertEqual(len(entries), 4, entries)
                        leftovers = [n for n in os.listdir(w.config) if ".tmp-" in n]
                        self.assertEqual(leftovers, [])
                    finally:
                        w.close()

    def test_a_long_autorun_ends_on_sigterm_and_the_exit_key(self):
        # Each level runs the file twice more: millions of commands, far more
        # than any start-up should take.
        for how in ("SIGTERM", "SIGHUP", "Ctrl+\\"):
            with self.subTest(how):
                w = World()
                try:
                    w.write("dovrel.run", "exec %s\nexec %s\n" % (w.path("dovrel.run"), w.path("dovrel.run")))
                    w.finish()
                    d = Dovrel(home=w.home, start=False, prefix=prefix_for(RUN_UID))
                    chown_tree(d.log_dir, RUN_UID)
                    try:
                        d.start(wait=False)
                        deadline = time.time() + 10
                        wait_until(d.program_pid, "the program's start")
                        # Busy with the autorun file: some CPU time spent, within the same 10 s.
                        wait_until(lambda: cpu_seconds(d.program_pid()) >= 0.3, "the program busy",
                                   timeout=max(0.0, deadline - time.time()))
                        if how == "Ctrl+\\":
                            d.send_raw(b"\x1c")
                        else:
                            os.kill(d.program_pid(), getattr(signal, how))
                        self.assertEqual(d.wait_exit(timeout=10), 0)
                    finally:
                        d.close()
                finally:
                    w.close()


if __name__ == "__main__":
    unittest.main()
