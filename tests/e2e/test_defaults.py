"""A new user's defaults come from the locale: under a UTF-8 locale the
consoles are UTF-8 and a session asks for TERM xterm-256color when the
terminal the program runs in shows 256 colours, xterm when it does not;
under C they are KOI8-R and vt100. The system console says where each value
came from."""

import unittest

from harness import Dovrel, Peer
from session_steps import console_key, login, run_remote, system_command


class DefaultsTest(unittest.TestCase):
    def test_the_locale_chooses_encoding_and_term(self):
        utf8 = "Current encoding is UTF-8 (from the locale)"
        cases = [
            ("C.UTF-8", "xterm-256color", utf8, "TERM=xterm-256color (from the encoding)", "xterm-256color"),
            ("C.UTF-8", "xterm", utf8, "TERM=xterm (from the encoding)", "xterm"),
            ("C", "xterm-256color", "Current encoding is Koi8-R (from the locale)", "TERM=vt100 (from the encoding)",
             "vt100"),
        ]
        for lang, outer, encoding, term, remote in cases:
            env = {"LANG": lang, "LC_ALL": lang, "TERM": outer}
            with self.subTest(lang=lang, outer=outer), Peer() as peer, Dovrel(env=env) as d:
                d.wait_for("Enter address:")
                system_command(d, "encoding")
                d.wait_for(encoding)
                system_command(d, "term")
                d.wait_for(term)
                d.send_keys(console_key(1))
                d.wait_for("Enter address:")
                login(d, peer.port)
                # The marks around it keep the typed line from matching.
                run_remote(d, "echo \"<$TERM>\"", "<%s>" % remote)


if __name__ == "__main__":
    unittest.main()
