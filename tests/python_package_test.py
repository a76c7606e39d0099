#!/usr/bin/env python3
"""`pip install .` from a fresh copy of the tree, as a user with a clone
would, with no network: a virtual environment that sees Debian's packages
(numpy, mypy, setuptools), the package built by its pyproject.toml (setup.py
and the CMake build) and installed; the package's tests against the
installed package; then `pip uninstall` takes every file away again.

    python_package_test.py SOURCE_DIR VERSION [unittest arguments]

Run with the Python to install for (Debian's /usr/bin/python3). No network
is at hand: in a network namespace of its own where `unshare --net` can
make one, and pip told to use no index and a proxy that is not there in any
case.
"""
import os
import shutil
import glob
import subprocess
import sys
import tempfile
import unittest

SOURCE = None
VERSION = None
TIMEOUT = 1800
# The package's own tests, each run against the installed package: what a
# build and an install by pip can get wrong (the package's files, its
# import, its answers, arguments, signatures, errors and threads, its stubs,
# the example). The engine's arithmetic, the streams and the calls' threads
# are the same sources built the same way as the build's own module, which
# the build's tests (label python) try whole.
TESTS = [['python_module_test.py', 'Answers', 'Arguments', 'Signatures', 'LibraryErrors', 'Threads'],
         ['python_stubs_test.py'], ['python_example_test.py']]
# pip's build of the extension without link-time optimisation, which would
# be most of its time here (setup.py takes TORVANE_CMAKE_ARGS).
CMAKE_ARGS = '-DTORVANE_LTO=OFF'



def fresh_copy(destination):
    """The tree as a clone has it: no build directories, no caches."""
    def ignored(directory, names):
        skip = {name for name in names if name in ('__pycache__', '.mypy_cache') or name.endswith('.egg-info')}
        if os.path.samefile(directory, SOURCE):
            skip |= {name for name in names if name in ('build', '.git')}
        return skip
    shutil.copytree(SOURCE, destination, ignore=ignored, symlinks=True)


def offline(command):
    """command with no network where a namespace can be had."""
    if shutil.which('unshare') and subprocess.run(['unshare', '--net', 'true'], capture_output=True).returncode == 0:
        return ['unshare', '--net'] + command
    return command


class Package(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='torvane-pip-')
        cls.tree = os.path.join(cls.work, 'clone')
        fresh_copy(cls.tree)
        cls.env = os.path.join(cls.work, 'env')
        cls.python = os.path.join(cls.env, 'bin', 'python')
        cls.environment = dict(os.environ, PIP_NO_INDEX='1', PIP_CONFIG_FILE=os.devnull,
                               PIP_DISABLE_PIP_VERSION_CHECK='1', http_proxy='http://127.0.0.1:9',
                               https_proxy='http://127.0.0.1:9', HTTP_PROXY='http://127.0.0.1:9',
                               HTTPS_PROXY='http://127.0.0.1:9', TORVANE_CMAKE_ARGS=CMAKE_ARGS)
        cls.environment.pop('PYTHONPATH', None)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_checked(self, command, **kwargs):
        kwargs.setdefault('env', self.environment)
        kwargs.setdefault('cwd', self.work)
        proc = subprocess.run(command, capture_output=True, timeout=TIMEOUT, **kwargs)
        self.assertEqual(proc.returncode, 0, '%s failed:\n%s\n%s' % (
            ' '.join(command), proc.stdout.decode(errors='replace')[-6000:],
            proc.stderr.decode(errors='replace')[-6000:]))
        return proc

    def site(self):
        proc = self.run_checked([self.python, '-c', 'import sysconfig; print(sysconfig.get_path("platlib"))'])
        return proc.stdout.decode().strip()

    def test_install_run_and_uninstall(self):
        self.run_checked([sys.executable, '-m', 'venv', '--system-site-packages', self.env])
        pip = [self.python, '-m', 'pip']
        print('  network: %s' % ('none (a namespace of its own)' if offline([])[:1] == ['unshare']
                                 else 'not taken away; pip has no index and a dead proxy'), file=sys.stderr)
        self.run_checked(offline(pip + ['install', '--no-build-isolation', '.']), cwd=self.tree)

        # Where pip put it, and what pip knows of it.
        site = self.site()
        package = os.path.join(site, 'torvane')
        files = sorted(os.listdir(package))
        for wanted in ('__init__.py', '_torvane.pyi', 'py.typed'):
            self.assertIn(wanted, files)
        self.assertEqual(len([f for f in files if f.startswith('_torvane.') and f.endswith('.so')]), 1, files)
        shown = self.run_checked(pip + ['show', '--files', 'torvane']).stdout.decode()
        self.assertIn('Name: torvane', shown)
        self.assertIn('Version: ' + VERSION, shown)
        self.assertIn('torvane/py.typed', shown)

        # The package's tests, from the copy, against what was installed.
        for test, *cases in TESTS:
            with self.subTest(test):
                proc = self.run_checked([self.python, os.path.join(self.tree, 'tests', test), site, VERSION] + cases)
                self.assertIn(b'\nOK', proc.stderr)
                if b'skipped' in proc.stderr:
                    print('  %s: %s' % (test, proc.stderr.decode().strip().splitlines()[-1]), file=sys.stderr)

        self.run_checked(pip + ['uninstall', '--yes', 'torvane'])
        self.assertFalse(os.path.exists(package), os.listdir(site))
        self.assertEqual([name for name in os.listdir(site) if name.lower().startswith('torvane')], [])
        proc = subprocess.run([self.python, '-c', 'import torvane'], capture_output=True, cwd=self.work,
                              env=self.environment, timeout=60)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(b"No module named 'torvane'", proc.stderr)

    def test_without_wheel_pip_stops_at_once_naming_it(self):
        # A Python whose setuptools needs the package wheel to build one (as
        # a pyenv Python's venv has it): a message naming what to install,
        # before anything is built.
        tree = os.path.join(self.work, 'bare-clone')
        fresh_copy(tree)
        env = os.path.join(self.work, 'bare-env')
        python = os.path.join(env, 'bin', 'python')
        self.run_checked([sys.executable, '-m', 'venv', env])
        probe = subprocess.run([python, '-c', 'import wheel'], capture_output=True, timeout=60)
        builtin = subprocess.run([python, '-c', 'from setuptools.command import bdist_wheel'], capture_output=True,
                                 timeout=60)
        if probe.returncode == 0 or builtin.returncode == 0:
            self.skipTest('this venv can build wheels without the package wheel')
        proc = subprocess.run(offline([python, '-m', 'pip', 'install', '--no-build-isolation', '.']),
                              capture_output=True, timeout=TIMEOUT, cwd=tree, env=self.environment)
        self.assertNotEqual(proc.returncode, 0)
        output = (proc.stdout + proc.stderr).decode(errors='replace')
        self.assertIn('torvane: building the package for %s needs the Python package wheel' % python, output)
        # Nothing was configured or built for it.
        self.assertEqual(glob.glob(os.path.join(tree, 'build', '*', 'cmake')), [], output)


if __name__ == '__main__':
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SOURCE = os.path.abspath(sys.argv.pop(1))
    VERSION = sys.argv.pop(1)
    unittest.main(verbosity=2)
