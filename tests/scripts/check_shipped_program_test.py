#!/usr/bin/env python3
"""The shipped-program check on small programs built here: one that names
a function of ours weakly and never links it, one whose only weak names are
the toolchain's, and a runtime tree with and without a placeholder message."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-shipped-program")

WEAK_OF_OURS = """
__attribute__((weak)) int qv_missingTable(void);
int main(void) { return qv_missingTable ? qv_missingTable() : 0; }
"""
CLEAN = """
int qv_linkedTable(void) { return 3; }
int main(void) { return qv_linkedTable() - 3; }
"""


class ShippedProgram(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.runtime = os.path.join(self.folder.name, "runtime")
        os.makedirs(os.path.join(self.runtime, "api"))
        self.source("api/table.cpp", 'log("ready");\n')

    def tearDown(self):
        self.folder.cleanup()

    def source(self, name, text):
        with open(os.path.join(self.runtime, name), "w") as f:
            f.write(text)

    def build(self, text):
        c = os.path.join(self.folder.name, "program.c")
        program = os.path.join(self.folder.name, "program")
        with open(c, "w") as f:
            f.write(text)
        subprocess.run(["cc", "-o", program, c], check=True)
        return program

    def run_check(self, program):
        p = subprocess.run([sys.executable, CHECK, program, self.runtime], capture_output=True, text=True)
        return p.returncode, p.stdout

    def test_a_clean_program_passes(self):
        code, out = self.run_check(self.build(CLEAN))
        self.assertEqual((code, out), (0, ""))

    def test_a_weak_function_of_ours_left_unlinked_fails(self):
        code, out = self.run_check(self.build(WEAK_OF_OURS))
        self.assertEqual(code, 1, out)
        self.assertEqual(out, "undefined weak symbol: qv_missingTable\n")

    def test_a_placeholder_message_in_the_runtime_fails(self):
        self.source("api/stream.cpp", 'int a;\n  logToConsole("video streams are not available yet");\n')
        code, out = self.run_check(self.build(CLEAN))
        self.assertEqual(code, 1, out)
        self.assertIn("placeholder message: api/stream.cpp:2:", out)

    def test_a_missing_program_is_an_error_not_a_pass(self):
        code, _ = self.run_check(os.path.join(self.folder.name, "nothing"))
        self.assertEqual(code, 2)


if __name__ == "__main__":
    unittest.main()
