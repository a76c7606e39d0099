#!/usr/bin/env python3
"""The package's types: mypy's stubtest finds the stubs (_torvane.pyi) and
the package as it runs alike, and mypy --strict reads from them what
python_typing_sample.py asserts.

    PYTHONPATH=DIR python_stubs_test.py DIR VERSION [unittest arguments]

Needs mypy (Debian: python3-mypy) and numpy, which the stubs name.
"""
import os
import subprocess
import sys
import tempfile
import unittest

from python_support import CI, HERE, Given, start

torvane = None


def mypy(case, *args):
    """Runs mypy's module args with the given package first on the path,
    in a directory of its own (for its cache)."""
    try:
        import mypy  # noqa: F401
        import numpy  # noqa: F401
    except ImportError as e:
        if CI:
            case.fail('%s; under CI=true .ci/run should have installed it' % e)
        case.skipTest('NOT checked: %s' % e)
    env = dict(os.environ, PYTHONPATH=Given.directory)
    with tempfile.TemporaryDirectory() as work:
        proc = subprocess.run([sys.executable, '-m'] + list(args), cwd=work, env=env, capture_output=True,
                              timeout=600)
    output = (proc.stdout + proc.stderr).decode(errors='replace')
    case.assertEqual(proc.returncode, 0, output[-6000:])
    return output


class Stubs(unittest.TestCase):

    def test_stubtest_finds_the_stubs_and_the_package_alike(self):
        output = mypy(self, 'mypy.stubtest', 'torvane')
        self.assertIn('Success: no issues found in 2 modules', output)

    def test_a_type_checker_reads_the_stubs(self):
        output = mypy(self, 'mypy', '--strict', '--warn-unused-ignores', '--no-incremental',
                      os.path.join(HERE, 'python_typing_sample.py'))
        self.assertIn('Success: no issues found in 1 source file', output)


if __name__ == '__main__':
    torvane = start(__doc__)
    unittest.main(verbosity=2)
