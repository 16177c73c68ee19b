"""The fontconfig configuration the tests and the demo run with (fonts.py fontconfig): the
desktop's generic faces are DejaVu's, so the window's tooltips and dialogs (GTK's "Sans") and the
page's generic families read as a desktop's sans face, in Latin and Cyrillic text alike."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FONTS = os.path.join(REPO, "standins", "vendor", "fonts.py")


@unittest.skipUnless(shutil.which("fc-match"), "fc-match is not installed (scripts/deps installs fontconfig)")
class GenericFaces(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.conf = os.path.join(self.tmp, "fonts.conf")
        subprocess.run([sys.executable, FONTS, "fontconfig", self.conf, "--user", os.path.join(self.tmp, "user"),
                        "--cache", os.path.join(self.tmp, "cache")], check=True)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def family(self, pattern):
        env = {"PATH": os.environ.get("PATH", ""), "HOME": self.tmp, "LANG": "C.UTF-8", "FONTCONFIG_FILE": self.conf}
        out = subprocess.run(["fc-match", "-f", "%{family[0]}", pattern], env=env, capture_output=True, text=True, check=True)
        return out.stdout

    def test_generic_names(self):
        for pattern, want in [("Sans", "DejaVu Sans"), ("Sans:lang=en", "DejaVu Sans"), ("Sans:lang=ru", "DejaVu Sans"),
                              ("sans-serif", "DejaVu Sans"), ("system-ui", "DejaVu Sans"), ("Cantarell", "DejaVu Sans"),
                              ("serif", "DejaVu Serif"), ("monospace", "DejaVu Sans Mono"),
                              ("DejaVu Serif", "DejaVu Serif")]:
            with self.subTest(pattern=pattern):
                self.assertEqual(self.family(pattern), want)


if __name__ == "__main__":
    unittest.main()
