#!/usr/bin/env python3
"""What a user installs: the programs and the README that `cmake --install`
puts under a prefix, and the package CPack makes (a .deb, its contents taken
out by dpkg-deb; or, for Windows, a .zip), each installed program run, and
torvane-range on the libtorvane.so installed with it.

    install_test.py BUILD_DIR [EMULATOR]
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end_test import CLOSING_LINE, FIXTURE, split_output  # noqa: E402

BUILD = None
EMULATOR = []
TIMEOUT = 600


def version():
    with open(os.path.join(BUILD, 'CMakeCache.txt')) as cache:
        return re.search(r'^CMAKE_PROJECT_VERSION:STATIC=(.*)$', cache.read(), re.M).group(1)


def has_range():
    with open(os.path.join(BUILD, 'CMakeCache.txt')) as cache:
        return bool(re.search(r'^MPFR_LIBRARY:FILEPATH=/', cache.read(), re.M))


class Installed(unittest.TestCase):

    def check_tree(self, root, windows=False):
        torvane = os.path.join(root, 'bin', 'torvane.exe' if windows else 'torvane')
        self.assertTrue(os.path.isfile(torvane), torvane)
        self.check_documents(os.path.join(root, 'share', 'doc', 'torvane'))
        proc = subprocess.run(EMULATOR + [torvane], stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        hits, rest = split_output(proc.stdout)
        self.assertEqual(hits, FIXTURE)
        self.assertEqual(rest, CLOSING_LINE)
        if not windows and has_range():
            tool = os.path.join(root, 'bin', 'torvane-range')
            proc = subprocess.run([tool, '--version'], capture_output=True, timeout=TIMEOUT)
            self.assertEqual(proc.stdout.split(b'\n')[0], b'torvane-range (Torvane) %s' % version().encode())
            proc = subprocess.run([tool, '--threads', '2'], capture_output=True, timeout=TIMEOUT)
            self.assertEqual(proc.returncode, 0)
            self.assertEqual(len(proc.stdout.splitlines()), 135)
            self.check_loads_its_own_library(root, tool)

    def check_loads_its_own_library(self, root, tool):
        """A torvane-range on libtorvane.so loads the one installed beside it
        (by its run path), not one elsewhere on the system."""
        proc = subprocess.run(['readelf', '-d', tool], capture_output=True, timeout=TIMEOUT, check=True)
        needed = re.findall(r'\(NEEDED\)\s+Shared library: \[(libtorvane\.so[^\]]*)\]', proc.stdout.decode())
        shipped = glob.glob(os.path.join(root, 'lib*', '**', 'libtorvane.so*'), recursive=True)
        self.assertEqual(bool(needed), bool(shipped), (needed, shipped))
        if needed:
            proc = subprocess.run(['ldd', tool], capture_output=True, timeout=TIMEOUT, check=True,
                                  env=dict(os.environ, LD_LIBRARY_PATH=''))
            loaded = re.search(r'^\s*%s => (\S+)' % re.escape(needed[0]), proc.stdout.decode(), re.M)
            self.assertTrue(loaded, proc.stdout.decode())
            self.assertTrue(os.path.realpath(loaded.group(1)).startswith(os.path.realpath(root) + os.sep),
                            loaded.group(1))

    def check_documents(self, docdir):
        """The README is there with every page and picture it links to, and
        so is each page's every link: the documents read as well installed
        as in the source tree."""
        self.assertTrue(os.path.isfile(os.path.join(docdir, 'README.md')))
        pages = [os.path.join(d, f) for d, _, files in os.walk(docdir) for f in files if f.endswith('.md')]
        for page in pages:
            with open(page, encoding='utf-8') as f:
                text = f.read()
            for target in re.findall(r'\]\(([^)\s]+)\)', text):
                if re.match(r'[a-z]+:', target) or target.startswith('#'):
                    continue
                path = os.path.normpath(os.path.join(os.path.dirname(page), target.split('#')[0]))
                with self.subTest(page=os.path.relpath(page, docdir), link=target):
                    self.assertTrue(path.startswith(docdir + os.sep), 'links out of the documents')
                    self.assertTrue(os.path.isfile(path), 'not installed')
        self.assertIn(os.path.join(docdir, 'docs', 'manual.md'), pages)

    def test_cmake_install_into_a_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(['cmake', '--install', BUILD, '--prefix', prefix], check=True, capture_output=True,
                           timeout=TIMEOUT)
            self.check_tree(prefix, windows=bool(EMULATOR))

    def test_the_package(self):
        with tempfile.TemporaryDirectory() as work:
            subprocess.run(['cpack', '--config', os.path.join(BUILD, 'CPackConfig.cmake'), '-B', work],
                           check=True, capture_output=True, timeout=TIMEOUT, cwd=BUILD)
            packages = [name for name in os.listdir(work) if name.endswith(('.deb', '.zip'))]
            self.assertEqual(len(packages), 1, os.listdir(work))
            package = os.path.join(work, packages[0])
            self.assertIn(version(), packages[0])
            tree = os.path.join(work, 'tree')
            if package.endswith('.deb'):
                subprocess.run(['dpkg-deb', '-x', package, tree], check=True, timeout=TIMEOUT)
                self.check_tree(os.path.join(tree, 'usr'))
            else:
                with zipfile.ZipFile(package) as archive:
                    archive.extractall(tree)
                (top,) = os.listdir(tree)
                self.check_tree(os.path.join(tree, top), windows=True)


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith('-'):
        EMULATOR = [sys.argv.pop(1)]
    unittest.main(verbosity=2)
