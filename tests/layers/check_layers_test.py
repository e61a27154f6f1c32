#!/usr/bin/env python3
"""The include-direction check on two small runtime trees: one whose
includes all point down (or stay in their folder, or name files the check
cannot place), and one with a wrong include of each kind."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-include-layers")
FIXTURES = os.path.join(HERE, "fixtures")


def run(tree):
    p = subprocess.run([sys.executable, CHECK, os.path.join(FIXTURES, tree)],
                       capture_output=True, text=True)
    return p.returncode, p.stdout


class IncludeLayers(unittest.TestCase):
    def test_includes_pointing_down_pass(self):
        # Down by a layer path and by a relative one, beside the file, in a
        # block comment, standard and generated headers.
        code, out = run("good")
        self.assertEqual(code, 0, out)
        self.assertEqual(out, "")

    def test_each_wrong_include_fails_with_its_line(self):
        code, out = run("bad")
        self.assertEqual(code, 1, out)
        reported = sorted(line.split(": ", 1)[0] for line in out.splitlines() if ".cpp:" in line)
        self.assertEqual(reported, [
            "bad/api/lua/font.cpp:2",    # up, through a relative path
            "bad/base/util.cpp:3",       # the foundation reaching the system
            "bad/gfx/video.cpp:2",       # a subsystem beside graphics
            "bad/system/access.cpp:2",   # up, spaced-out directive
        ])
        # The fine include of the same file is not reported.
        self.assertNotIn("bad/system/access.cpp:1", out)

    def test_message_names_both_layers_and_the_order(self):
        _, out = run("bad")
        self.assertIn('bad/base/util.cpp:3: base/ includes "system/settings.h" of system/, a layer above it', out)
        self.assertIn('bad/gfx/video.cpp:2: gfx/ includes "audio/mixer.h" of audio/, a layer beside it', out)
        self.assertIn("4 include(s) point up or across the layers "
                      "platform < base < gfx/lua/audio/net < api < system < screens", out)

    def test_missing_tree_is_an_error_not_a_pass(self):
        code, _ = run("no-such-tree")
        self.assertEqual(code, 2)


if __name__ == "__main__":
    unittest.main()
