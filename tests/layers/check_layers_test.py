#!/usr/bin/env python3
"""The include-direction check on small runtime and host trees: in each,
one whose includes all point down (or stay in their layer, or name files
the check cannot place), and one with a wrong include of each kind."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-include-layers")
FIXTURES = os.path.join(HERE, "fixtures")


def run(tree, *flags):
    p = subprocess.run([sys.executable, CHECK, *flags, os.path.join(FIXTURES, tree)],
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


class HostLayers(unittest.TestCase):
    def test_includes_pointing_down_pass(self):
        # Bare names found on the host's include path: the tools on the
        # platform layer and the toolkit and on each other's folders, the
        # window on all of them, a tool's own seam header, runtime headers.
        code, out = run("host-good", "--host")
        self.assertEqual(code, 0, out)
        self.assertEqual(out, "")

    def test_each_wrong_include_fails_with_its_line(self):
        code, out = run("host-bad", "--host")
        self.assertEqual(code, 1, out)
        reported = sorted(line.split(": ", 1)[0] for line in out.splitlines() if ".cpp:" in line)
        self.assertEqual(reported, [
            "host-bad/host/device/Link.cpp:3",    # a tool reaching the window
            "host-bad/host/platform/sim.cpp:2",   # the platform layer reaching a tool
            "host-bad/host/platform/store.cpp:1", # the platform layer beside the toolkit
            "host-bad/host/profiler/Heap.cpp:1",  # a tool reaching the window by a relative path
            "host-bad/toolkit/Button.cpp:2",      # the toolkit beside the platform layer
        ])

    def test_message_names_both_folders_and_the_order(self):
        _, out = run("host-bad", "--host")
        self.assertIn('host-bad/host/device/Link.cpp:3: host/device/ includes "Frame.h" of host/app/, '
                      'a layer above it', out)
        self.assertIn("5 include(s) point up or across the layers toolkit/host/platform < "
                      "{host/debugger,host/device,host/profiler} < host/app", out)

    def test_tree_without_host_folders_is_an_error(self):
        code, _ = run("good", "--host")
        self.assertEqual(code, 2)


if __name__ == "__main__":
    unittest.main()
