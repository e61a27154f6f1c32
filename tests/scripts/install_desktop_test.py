#!/usr/bin/env python3
"""scripts/install-desktop: what it writes into a data folder of the test's,
read back the way the desktop reads it, with and without the desktop's
cache tools installed."""
import os
import stat
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "install-desktop")
GAME_TYPE = "application/x-quorvane-game"
URL_TYPE = "x-scheme-handler/quorvane-simulator"


def entry_keys(text):
    keys = {}
    for line in text.splitlines():
        if "=" in line and not line.startswith("["):
            key, value = line.split("=", 1)
            keys[key] = value
    return keys


def unescape_string(value):
    out, i = "", 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], value[i + 1])
            i += 2
        else:
            out += value[i]
            i += 1
    return out


def exec_arguments(value, file):
    """The Exec value split into arguments as a desktop launcher reads it: string escapes, then quoting."""
    text = unescape_string(value)
    args, current, in_argument, quoted, i = [], "", False, False, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == '"':
                quoted = False
            elif c == "\\" and i + 1 < len(text) and text[i + 1] in '"`$\\':
                i += 1
                current += text[i]
            else:
                current += c
        elif c == " ":
            if in_argument:
                args.append(current)
            current, in_argument = "", False
        else:
            in_argument = True
            if c == '"':
                quoted = True
            else:
                current += c
        i += 1
    if in_argument:
        args.append(current)
    return [file if a == "%u" else a.replace("%%", "%") for a in args]


class InstallDesktop(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = self.temp.name
        self.data = os.path.join(self.root, "data")
        # A PATH with none of the desktop's cache tools.
        self.bare = os.path.join(self.root, "bare-bin")
        os.makedirs(self.bare)

    def tearDown(self):
        self.temp.cleanup()

    def program(self, folder_name):
        folder = os.path.join(self.root, folder_name)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "quorvane-simulator")
        with open(path, "w") as out:
            out.write("#!/bin/sh\n")
        os.chmod(path, 0o755)
        return path

    def run_script(self, *args, path=None, env=None):
        environment = dict(os.environ)
        environment["PATH"] = path if path is not None else self.bare
        environment.update(env or {})
        return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True, env=environment)

    def read(self, *parts):
        with open(os.path.join(self.data, *parts), encoding="utf-8") as f:
            return f.read()

    def test_the_entry_starts_the_program_whatever_its_path_holds(self):
        for name in ["plain", "with space", 'q"uote $HOME `tick` back\\slash 100% ü']:
            with self.subTest(name=name):
                program = self.program(name)
                result = self.run_script("--data-home", self.data, program)
                self.assertEqual(result.returncode, 0, result.stderr)
                keys = entry_keys(self.read("applications", "quorvane-simulator.desktop"))
                self.assertEqual(exec_arguments(keys["Exec"], "/g/My Game.qvx"), [program, "/g/My Game.qvx"])
                self.assertEqual(unescape_string(keys["TryExec"]), program)
                self.assertEqual(keys["Type"], "Application")
                self.assertEqual(keys["MimeType"], f"{GAME_TYPE};{URL_TYPE};")

    def test_without_the_cache_tools_the_files_and_the_mime_cache_are_in_place(self):
        program = self.program("bin")
        applications = os.path.join(self.data, "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "mimeinfo.cache"), "w") as cache:
            cache.write("[MIME Cache]\ntext/plain=editor.desktop;\n" + URL_TYPE + "=other.desktop;\n")
        for run in (1, 2):  # a second install changes nothing
            result = self.run_script("--data-home", self.data, program)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("update-desktop-database is not installed", result.stdout)
            lines = self.read("applications", "mimeinfo.cache").splitlines()
            self.assertEqual(lines, ["[MIME Cache]", "text/plain=editor.desktop;",
                                     URL_TYPE + "=other.desktop;quorvane-simulator.desktop;",
                                     GAME_TYPE + "=quorvane-simulator.desktop;"], run)
        info = ElementTree.fromstring(self.read("mime", "packages", "quorvane-simulator.xml"))
        ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
        kind = info.find(ns + "mime-type")
        self.assertEqual(kind.get("type"), GAME_TYPE)
        self.assertEqual(kind.find(ns + "glob").get("pattern"), "*.qvx")

    @unittest.skipUnless(os.path.exists("/usr/bin/update-mime-database"), "shared-mime-info is not installed")
    def test_the_mime_database_learns_the_bundle_glob(self):
        os.symlink("/usr/bin/update-mime-database", os.path.join(self.bare, "update-mime-database"))
        result = self.run_script("--data-home", self.data, self.program("bin"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(GAME_TYPE + ":*.qvx", self.read("mime", "globs2"))

    def test_a_failing_cache_tool_is_reported(self):
        tool = os.path.join(self.bare, "update-desktop-database")
        with open(tool, "w") as out:
            out.write("#!/bin/sh\necho broken >&2\nexit 3\n")
        os.chmod(tool, 0o755)
        result = self.run_script("--data-home", self.data, self.program("bin"), path=self.bare + ":/bin:/usr/bin")
        self.assertEqual(result.returncode, 1)
        self.assertIn("broken", result.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.data, "applications", "quorvane-simulator.desktop")))

    def test_the_data_folder_follows_the_base_directory_rules(self):
        program = self.program("bin")
        home = os.path.join(self.root, "home")
        for value, expected in [(os.path.join(self.root, "xdg"), os.path.join(self.root, "xdg")),
                                ("relative/data", os.path.join(home, ".local", "share")),
                                ("", os.path.join(home, ".local", "share"))]:
            with self.subTest(value=value):
                result = self.run_script(program, env={"XDG_DATA_HOME": value, "HOME": home})
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(os.path.isfile(os.path.join(expected, "applications", "quorvane-simulator.desktop")))

    def test_a_missing_program_installs_nothing(self):
        result = self.run_script("--data-home", self.data, os.path.join(self.root, "nothing-here"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("no program", result.stderr)
        self.assertFalse(os.path.exists(self.data))

    def test_the_files_are_readable_by_the_desktop(self):
        self.run_script("--data-home", self.data, self.program("bin"))
        for parts in [("applications", "quorvane-simulator.desktop"), ("mime", "packages", "quorvane-simulator.xml")]:
            mode = os.stat(os.path.join(self.data, *parts)).st_mode
            self.assertEqual(stat.S_IMODE(mode), 0o644, parts)


if __name__ == "__main__":
    unittest.main()
