#!/usr/bin/env python3
"""The Python module torvane, as `import torvane` finds it: its answers
against the fixture and against F(k) computed here with Python's own
integers, its ValueErrors, the GIL let go during long calls, and calls from
several threads at once.

    PYTHONPATH=DIR python_module_test.py DIR VERSION [unittest arguments]

DIR is where the module must come from (a build's python/ or an installed
site-packages), VERSION its expected __version__.
"""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end_test import FIXTURE  # noqa: E402 - the 135 hits of hit_fixture.h

MODULE_DIR = None
VERSION = None
torvane = None

TOP = 2**64 - 1
SEARCH_LIMIT = 999999999


def fibonacci_pair(k, modulus=None):
    """(F(k), F(k+1)) by fast doubling, exactly or modulo modulus."""
    a, b = 0, 1
    for bit in bin(k)[2:]:
        c = a * (2 * b - a)
        d = a * a + b * b
        if modulus:
            c, d = c % modulus, d % modulus
        a, b = (d, c + d) if bit == '1' else (c, d)
        if modulus:
            b %= modulus
    return a, b


def leading_nine(k):
    if hasattr(sys, 'set_int_max_str_digits'):
        sys.set_int_max_str_digits(0)
    return int(str(fibonacci_pair(k)[0])[:9])


def is_arrangement(value):
    return sorted(str(value)) == list('123456789')


class Index:
    """Not an int, but an integer all the same (as numpy's are)."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Module(unittest.TestCase):

    def test_comes_from_the_given_directory(self):
        self.assertEqual(os.path.dirname(os.path.realpath(torvane.__file__)), os.path.realpath(MODULE_DIR))

    def test_version(self):
        self.assertEqual(torvane.__version__, VERSION)

    def test_hits_below_the_search_limit_are_the_fixture(self):
        self.assertEqual(len(FIXTURE), 135)
        for threads in (0, 1, 3):
            found = torvane.hits(1, SEARCH_LIMIT, threads)
            self.assertIsInstance(found, list)
            self.assertTrue(all(type(hit) is tuple for hit in found))
            self.assertEqual(found, FIXTURE, threads)
        self.assertEqual(torvane.hits(from_=1, below=SEARCH_LIMIT, threads=2), FIXTURE)

    def test_count_below_ten_to_the_twelve(self):
        # Counted by the block walk and by the lattice, with one result.
        self.assertEqual(torvane.count_hits(1, 10**12), 146436)
        self.assertEqual(torvane.count_hits(from_=1, below=10**12, threads=1), 146436)

    def test_count_is_the_listings_length(self):
        for start, below in [(1, SEARCH_LIMIT), (329468, 329469), (329469, 6496145), (1499999000, 1500001000),
                             (10**12, 10**12 + 10**10), (TOP - 10**11, TOP)]:
            found = torvane.hits(start, below)
            self.assertEqual(torvane.count_hits(start, below), len(found), (start, below))
            ks = [k for k, _, _ in found]
            self.assertEqual(ks, sorted(set(ks)))
            self.assertTrue(all(start <= k < below for k in ks))
            for k, first9, last9 in found[:200]:
                self.assertTrue(is_arrangement(first9) and is_arrangement(last9), k)
                self.assertEqual(torvane.first_nine(k), first9, k)
                self.assertEqual(torvane.last_nine(k), last9, k)
                self.assertEqual(fibonacci_pair(k, 10**9)[0], last9, k)

    def test_empty_ranges_give_nothing(self):
        for start, below in [(0, 0), (5, 5), (6496145, 329468), (TOP, TOP), (TOP, 0)]:
            self.assertEqual(torvane.count_hits(start, below), 0)
            self.assertEqual(torvane.hits(start, below), [])

    def test_first_nine_of_the_first_hit(self):
        self.assertEqual(torvane.first_nine(329468), 245681739)

    def test_first_and_last_nine_against_the_exact_numbers(self):
        # Up to past 1000, where first_nine leaves the exact numbers for the
        # certified logarithm, and a few far beyond.
        f = [0, 1]
        while len(f) <= 1600:
            f.append(f[-1] + f[-2])
        for k in range(1, len(f)):
            self.assertEqual(torvane.first_nine(k), int(str(f[k])[:9]), k)
            self.assertEqual(torvane.last_nine(k), f[k] % 10**9, k)
        for k in (4784, 65537, 329468, 1000003):
            self.assertEqual(torvane.first_nine(k), leading_nine(k), k)

    def test_last_nine_anywhere(self):
        for k in (0, 1, 1500000000, 1500000001, 10**18, 12345678901234567890, TOP - 1, TOP):
            self.assertEqual(torvane.last_nine(k), fibonacci_pair(k, 10**9)[0], k)

    def test_integers_other_than_int_are_taken(self):
        self.assertEqual(torvane.first_nine(Index(329468)), 245681739)
        self.assertEqual(torvane.count_hits(Index(1), Index(SEARCH_LIMIT), Index(2)), 135)

    def test_bad_arguments_raise_value_error(self):
        cases = [
            (torvane.first_nine, (0,), 'first_nine: k'),
            (torvane.first_nine, (-1,), 'first_nine: k'),
            (torvane.first_nine, (2**64,), 'first_nine: k'),
            (torvane.first_nine, (10**5000,), 'first_nine: k'),
            (torvane.first_nine, (329468.0,), 'first_nine: k'),
            (torvane.first_nine, ('329468',), 'first_nine: k'),
            (torvane.first_nine, (None,), 'first_nine: k'),
            (torvane.first_nine, (True,), 'first_nine: k'),
            (torvane.last_nine, (-1,), 'last_nine: k'),
            (torvane.last_nine, (2**64,), 'last_nine: k'),
            (torvane.last_nine, (1.5,), 'last_nine: k'),
            (torvane.count_hits, (-1, 10), 'count_hits: from_'),
            (torvane.count_hits, (1, 2**64), 'count_hits: below'),
            (torvane.count_hits, (1, 1e12), 'count_hits: below'),
            (torvane.count_hits, (1, 10, -1), 'count_hits: threads'),
            (torvane.count_hits, (1, 10, 2**32), 'count_hits: threads'),
            (torvane.count_hits, (1, 10, 'many'), 'count_hits: threads'),
            (torvane.hits, (-5, 10), 'hits: from_'),
            (torvane.hits, (1, -10), 'hits: below'),
            (torvane.hits, (1, [10]), 'hits: below'),
            (torvane.hits, (1, 10, -1), 'hits: threads'),
        ]
        for function, args, message in cases:
            with self.subTest(function=function.__name__, args=args):
                with self.assertRaises(ValueError) as caught:
                    function(*args)
                self.assertIn(message, str(caught.exception))

    def test_the_gil_is_released_during_long_calls(self):
        # While another thread counts the whole 64-bit range on one core
        # (about a second), or walks 99 period blocks (about 0.2 s), this one
        # keeps running; were the GIL held, it would stand still from the
        # call's start to its end.
        for name, call in [('count_hits', lambda: torvane.count_hits(1, TOP, threads=1)),
                           ('hits', lambda: torvane.hits(10**18, 10**18 + 99 * 1500000000, threads=1))]:
            with self.subTest(name):
                window = []

                def work():
                    window.append(time.monotonic())
                    call()
                    window.append(time.monotonic())

                worker = threading.Thread(target=work)
                stamps = []
                worker.start()
                while worker.is_alive():
                    stamps.append(time.monotonic())
                    time.sleep(0.001)
                worker.join()
                begin, end = window
                inside = [t for t in stamps if begin < t < end]
                self.assertGreater(end - begin, 0.05, 'the call is too short to tell')
                self.assertGreater(len(inside), 10, (end - begin, len(inside)))

    def test_eight_threads_at_once(self):
        results = [None] * 8
        failures = []

        def work(i):
            try:
                results[i] = (torvane.hits(1, SEARCH_LIMIT, 1 + i % 3),
                              torvane.count_hits(1, 10**11, 0 if i % 2 else 2),
                              [(k, torvane.first_nine(k), torvane.last_nine(k)) for k, _, _ in FIXTURE])
            except Exception as e:  # noqa: BLE001 - reported below
                failures.append((i, e))

        threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])
        for i, (listed, counted, digits) in enumerate(results):
            self.assertEqual(listed, FIXTURE, i)
            self.assertEqual(counted, 14682, i)  # below 10^11, both roads
            self.assertEqual(digits, FIXTURE, i)


if __name__ == '__main__':
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    MODULE_DIR = sys.argv.pop(1)
    VERSION = sys.argv.pop(1)
    import torvane  # noqa: E402 - from PYTHONPATH, which the caller sets
    unittest.main(verbosity=2)
