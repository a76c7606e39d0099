#!/usr/bin/env python3
"""examples/hit_gaps.py run as a reader would, with no display: the PNG it
writes (its signature and size), and what it prints against the hits listed
here as tuples.

    PYTHONPATH=DIR python_example_test.py DIR VERSION [unittest arguments]

Needs numpy and matplotlib (Debian: python3-numpy, python3-matplotlib).
"""
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

from python_support import CI, HERE, Given, start

torvane = None
EXAMPLE = os.path.join(os.path.dirname(HERE), 'examples', 'hit_gaps.py')


class Example(unittest.TestCase):

    def setUp(self):
        try:
            import matplotlib  # noqa: F401
            import numpy  # noqa: F401
        except ImportError as e:
            if CI:
                self.fail('%s; under CI=true .ci/run should have installed it' % e)
            self.skipTest('NOT checked: %s' % e)

    def test_the_gaps_figure(self):
        start_k, below = 10**18, 10**18 + 2 * 10**12
        env = dict(os.environ, PYTHONPATH=Given.directory)
        env.pop('DISPLAY', None)
        env.pop('MPLBACKEND', None)
        with tempfile.TemporaryDirectory() as work:
            figure = os.path.join(work, 'gaps.png')
            proc = subprocess.run([sys.executable, EXAMPLE, '--from', '1e18', '--below', '1000002e12',
                                   '--output', figure], cwd=work, env=env, capture_output=True, timeout=300)
            self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors='replace')[-4000:])
            with open(figure, 'rb') as f:
                png = f.read()
        self.assertEqual(png[:8], b'\x89PNG\r\n\x1a\n')
        self.assertEqual(png[12:16], b'IHDR')
        self.assertEqual(struct.unpack('>II', png[16:24]), (800, 500))
        self.assertGreater(len(png), 20000)  # a drawing, not a blank page

        output = proc.stdout.decode()

        def printed(pattern):
            match = re.search(pattern, output, re.M)
            self.assertTrue(match, (pattern, output))
            return match.group(1)

        ks = [k for k, _, _ in torvane.hits(start_k, below)]
        gaps = [b - a for a, b in zip(ks, ks[1:])]
        mean = sum(gaps) / len(gaps)
        self.assertEqual(int(printed(r'^hits (\d+)$')), len(ks))
        self.assertEqual(len(ks), torvane.count_hits(start_k, below))
        self.assertTrue(math.isclose(float(printed(r'^mean gap (\S+)$')), mean, rel_tol=1e-5), (output, mean))
        self.assertEqual(printed(r'^share of gaps above the mean (\S+) '), '%.4f' % (sum(g > mean for g in gaps) / len(gaps)))
        self.assertEqual(printed(r'^written (.+)$'), figure)


if __name__ == '__main__':
    torvane = start(__doc__)
    unittest.main(verbosity=2)
