#!/usr/bin/env python3
"""A cross-built torvane under its emulator: its redirected bytes against the
native build's, the Ticks digits aside, and its exit status.

    cross_output_test.py EMULATOR PATH_TO_CROSS_TORVANE PATH_TO_NATIVE_TORVANE
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end_test import assert_same_as_native  # noqa: E402

EMULATOR = None
CROSS = None
NATIVE = None


class Redirected(unittest.TestCase):

    def test_same_bytes_as_the_native_build_but_ticks(self):
        assert_same_as_native(self, [EMULATOR, CROSS], NATIVE)


if __name__ == '__main__':
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    EMULATOR = sys.argv.pop(1)
    CROSS = os.path.abspath(sys.argv.pop(1))
    NATIVE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
