#!/usr/bin/env python3
"""The Python package torvane, as `import torvane` finds it: its answers
against the fixture and against F(k) computed here with Python's own
integers, every road alike, its threads, its TypeErrors and ValueErrors, the
library's errors as Python's, signatures that inspect and help() read, and
calls from several threads at once.

    PYTHONPATH=DIR python_module_test.py DIR VERSION [unittest arguments]

DIR is where the package must come from (a build's python/ or an installed
site-packages), VERSION its expected __version__.
"""
import inspect
import os
import pydoc
import resource
import sys
import threading
import unittest

from python_support import (FIXTURE, PERIOD, SEARCH_LIMIT, TOP, Given, Index, child, fibonacci_pair,
                            is_arrangement, leading_nine, start)

try:
    import numpy
except ImportError:
    numpy = None

torvane = None

ROADS = ('auto', 'walk', 'lattice')

# Every public function's parameters, as inspect.signature gives them.
SIGNATURES = {
    'count_hits': "(from_, below, threads=0, *, road='auto')",
    'hits': "(from_, below, threads=0, *, road='auto')",
    'hits_array': "(from_, below, threads=0, *, road='auto')",
    'iter_hits': "(from_, below, threads=0, *, road='auto', batch=None)",
    'first_nine': '(k)',
    'last_nine': '(k)',
    'default_threads': '()',
    'version': '()',
}


def integer_arguments():
    """(function name, call with one integer argument replaced, argument
    name) for every integer argument of every function, each call cheap
    when the argument is good."""
    cases = []
    for name in ('count_hits', 'hits', 'hits_array', 'iter_hits'):
        for argument in ('from_', 'below', 'threads'):
            def call(value, name=name, argument=argument):
                kwargs = {'from_': 1, 'below': 10, 'threads': 1}
                kwargs[argument] = value
                return getattr(torvane, name)(**kwargs)
            cases.append((name, call, argument))
    cases.append(('iter_hits', lambda value: torvane.iter_hits(1, 10, batch=value), 'batch'))
    for name in ('first_nine', 'last_nine'):
        cases.append((name, lambda value, name=name: getattr(torvane, name)(value), 'k'))
    return cases


class Answers(unittest.TestCase):

    def test_version(self):
        self.assertEqual(torvane.__version__, Given.version)
        self.assertEqual(torvane.version(), Given.version)

    def test_hits_below_the_search_limit_are_the_fixture(self):
        self.assertEqual(len(FIXTURE), 135)
        for threads in (0, 1, 3):
            found = torvane.hits(1, SEARCH_LIMIT, threads)
            self.assertIsInstance(found, list)
            self.assertTrue(all(type(hit) is tuple for hit in found))
            self.assertEqual(found, FIXTURE, threads)
        self.assertEqual(torvane.hits(from_=1, below=SEARCH_LIMIT, threads=2), FIXTURE)

    def test_count_below_ten_to_the_twelve_on_every_road(self):
        for road in ROADS:
            self.assertEqual(torvane.count_hits(1, 10**12, road=road), 146436, road)
        self.assertEqual(torvane.count_hits(from_=1, below=10**12, threads=1), 146436)

    def test_every_road_lists_the_same_hits(self):
        # Ranges that start and end inside a block and take whole ones
        # between, and one at the top of 64 bits.
        for start_k, below in [(1, SEARCH_LIMIT), (3 * PERIOD - 12345, 9 * PERIOD + 678),
                               (10**15 - 5 * PERIOD, 10**15 + 7 * PERIOD + 1), (TOP - 8 * PERIOD, TOP)]:
            listed = {road: torvane.hits(start_k, below, road=road) for road in ROADS}
            self.assertGreater(len(listed['auto']), 0, (start_k, below))
            for road in ROADS:
                self.assertEqual(listed[road], listed['auto'], (start_k, below, road))
                self.assertEqual(torvane.count_hits(start_k, below, road=road), len(listed['auto']),
                                 (start_k, below, road))

    def test_count_is_the_listings_length(self):
        for start_k, below in [(1, SEARCH_LIMIT), (329468, 329469), (329469, 6496145), (1499999000, 1500001000),
                               (10**12, 10**12 + 10**10), (TOP - 10**11, TOP)]:
            found = torvane.hits(start_k, below)
            self.assertEqual(torvane.count_hits(start_k, below), len(found), (start_k, below))
            ks = [k for k, _, _ in found]
            self.assertEqual(ks, sorted(set(ks)))
            self.assertTrue(all(start_k <= k < below for k in ks))
            for k, first9, last9 in found[:200]:
                self.assertTrue(is_arrangement(first9) and is_arrangement(last9), k)
                self.assertEqual(torvane.first_nine(k), first9, k)
                self.assertEqual(torvane.last_nine(k), last9, k)
                self.assertEqual(fibonacci_pair(k, 10**9)[0], last9, k)

    def test_empty_ranges_give_nothing(self):
        for start_k, below in [(0, 0), (5, 5), (6496145, 329468), (TOP, TOP), (TOP, 0)]:
            self.assertEqual(torvane.count_hits(start_k, below), 0)
            self.assertEqual(torvane.hits(start_k, below), [])
            self.assertEqual(list(torvane.iter_hits(start_k, below)), [])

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
        if numpy is None:
            self.skipTest('NOT checked: numpy is missing')
        self.assertEqual(torvane.last_nine(numpy.uint64(TOP)), fibonacci_pair(TOP, 10**9)[0])
        self.assertEqual(torvane.hits(numpy.int64(1), numpy.uint32(SEARCH_LIMIT), numpy.int8(2)), FIXTURE)


class Threads(unittest.TestCase):

    def test_the_cap_and_the_default(self):
        self.assertEqual(torvane.max_threads, 1024)
        self.assertEqual(torvane.default_threads(), max(1, min(len(os.sched_getaffinity(0)), torvane.max_threads)))
        self.assertEqual(torvane.count_hits(1, SEARCH_LIMIT, torvane.max_threads), 135)

    def test_the_default_follows_the_affinity_mask(self):
        cpus = sorted(os.sched_getaffinity(0))
        for wanted in sorted({1, min(2, len(cpus))}):
            proc, result = child('import json, torvane; print(json.dumps(torvane.default_threads()))',
                                 preexec_fn=lambda: os.sched_setaffinity(0, cpus[:wanted]))
            self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors='replace')[-3000:])
            self.assertEqual(result, wanted)

    def test_eight_threads_at_once(self):
        results = [None] * 8
        failures = []

        def work(i):
            try:
                results[i] = (torvane.hits(1, SEARCH_LIMIT, 1 + i % 3),
                              torvane.count_hits(1, 10**11, 0 if i % 2 else 2),
                              [(k, torvane.first_nine(k), torvane.last_nine(k)) for k, _, _ in FIXTURE],
                              list(torvane.iter_hits(1, SEARCH_LIMIT, 1 + i % 2)))
            except Exception as e:  # noqa: BLE001 - reported below
                failures.append((i, e))

        threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])
        for i, (listed, counted, digits, pulled) in enumerate(results):
            self.assertEqual(listed, FIXTURE, i)
            self.assertEqual(counted, 14682, i)  # below 10^11, both roads
            self.assertEqual(digits, FIXTURE, i)
            self.assertEqual(pulled, FIXTURE, i)


class Arguments(unittest.TestCase):

    def raises(self, kind, call, value, message):
        # The exact type: never OverflowError or MemoryError, nor a
        # subclass.
        with self.assertRaises(Exception) as caught:
            call(value)
        self.assertIs(type(caught.exception), kind, (message, caught.exception))
        self.assertIn(message, str(caught.exception))

    def test_what_is_not_an_integer_is_a_type_error(self):
        wrong = ['1', b'1', 1.0, 329468.0, 1.5, 1j, None, [10], True, False]
        if numpy is not None:
            wrong += [numpy.bool_(True), numpy.float64(1)]
        for name, call, argument in integer_arguments():
            for value in wrong:
                if argument == 'batch' and value is None:
                    continue  # batch=None: tuples
                with self.subTest(function=name, argument=argument, value=repr(value)):
                    self.raises(TypeError, call, value, '%s: %s must be an integer, not ' % (name, argument))

    def test_an_integer_out_of_range_is_a_value_error(self):
        big = [-1, -2**70, 2**64, 2**64 + 5, 10**5000, Index(-3), Index(2**64)]
        limits = {'threads': [1025, 2000, 2**31, 2**32 - 1, 2**32], 'batch': [0], 'k': []}
        for name, call, argument in integer_arguments():
            for value in big + limits.get(argument, []):
                with self.subTest(function=name, argument=argument, value=value if type(value) is int and
                                  value < 2**70 else type(value).__name__):
                    self.raises(ValueError, call, value, '%s: %s must be ' % (name, argument))
        # The library's own check, through the same door.
        self.raises(ValueError, torvane.first_nine, 0, 'first_nine: k must be at least 1')
        self.raises(ValueError, lambda n: torvane.hits(1, 10, n), 1025, 'hits: threads must be at most 1024, not 1025')

    def test_the_road_is_a_name(self):
        for name in ('count_hits', 'hits', 'hits_array', 'iter_hits'):
            call = getattr(torvane, name)
            for value in (1, None, b'walk', ['walk']):
                with self.subTest(function=name, road=repr(value)):
                    self.raises(TypeError, lambda road: call(1, 10, road=road), value, name + ': road must be a str')
            for value in ('', 'fast', 'Walk', 'auto ', 'x' * 1000, 'lattice\0'):
                with self.subTest(function=name, road=value[:20]):
                    self.raises(ValueError, lambda road: call(1, 10, road=road), value,
                                name + ": road must be 'auto', 'walk' or 'lattice'")

    def test_keywords_and_positions(self):
        with self.assertRaises(TypeError):
            torvane.count_hits(1, 10, 1, 'walk')  # road is a keyword alone
        with self.assertRaises(TypeError):
            torvane.count_hits(1)
        with self.assertRaises(TypeError):
            torvane.hits(1, 10, threads=1, ends='both')
        self.assertEqual(torvane.count_hits(from_=1, below=SEARCH_LIMIT, threads=1, road='walk'), 135)


class Signatures(unittest.TestCase):

    def test_every_function_has_its_signature(self):
        self.assertEqual(sorted(name for name in torvane.__all__ if callable(getattr(torvane, name)) and
                                name != 'HitIterator'), sorted(SIGNATURES))
        for name, wanted in SIGNATURES.items():
            function = getattr(torvane, name)
            self.assertEqual(str(inspect.signature(function)), wanted, name)
            self.assertTrue(function.__doc__ and not function.__doc__.startswith(name), name)

    def test_the_iterators_methods(self):
        for name, wanted in [('__next__', '(self, /)'), ('close', '(self, /)'), ('__enter__', '(self, /)'),
                             ('__exit__', '(self, /, *args)'), ('__iter__', '(self, /)')]:
            self.assertEqual(str(inspect.signature(getattr(torvane.HitIterator, name))), wanted, name)
        with torvane.iter_hits(1, 10) as hits:
            self.assertEqual(str(inspect.signature(hits.close)), '()')
        with self.assertRaises(TypeError):
            torvane.HitIterator()

    def test_help_shows_the_parameters(self):
        text = pydoc.render_doc(torvane, renderer=pydoc.plaintext)
        for name, wanted in SIGNATURES.items():
            self.assertIn(name + wanted, text)
        self.assertIn('max_threads = 1024', text)


class LibraryErrors(unittest.TestCase):
    """The library's thread_error and out_of_memory, as a child meets them
    under limits set for it alone."""

    CALLS = {
        'count_hits': 'torvane.count_hits(1, 2**64 - 1, 2)',
        'hits': 'torvane.hits(1, 10**10, 2)',
        'hits_array': 'torvane.hits_array(1, 10**10, 2)',
        'iter_hits': 'next(torvane.iter_hits(1, 10**10, 2))',
    }
    CODE = '''
import json, resource, sys
import numpy, torvane
if sys.argv[1] != 'none':
    # Room for a little more than what the process holds now.
    with open('/proc/self/status') as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith('VmSize'))
    resource.setrlimit(resource.RLIMIT_AS, (size + int(sys.argv[1]) * 2**20, resource.RLIM_INFINITY))
try:
    eval(sys.argv[2])
    print(json.dumps(None))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
'''

    def setUp(self):
        if numpy is None:
            self.skipTest('NOT checked: numpy is missing')

    def test_a_thread_that_cannot_start_is_a_runtime_error(self):
        # Each new thread's stack, as large as this limit, cannot be had.
        def huge_stacks():
            resource.setrlimit(resource.RLIMIT_STACK, (2**46, 2**46))
        for name, call in self.CALLS.items():
            with self.subTest(name):
                proc, result = child(self.CODE, 'none', call, preexec_fn=huge_stacks)
                self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors='replace')[-3000:])
                self.assertEqual(result[0], 'RuntimeError', result)
                self.assertRegex(result[1], '^%s: cannot start a thread: .' % name)

    def test_memory_that_cannot_be_had_is_a_memory_error(self):
        # The count's lattice blocks cannot be had. (Not a listing that
        # fills the memory: a thread the library starts then may find no
        # room for its thread-local data, which glibc answers by ending the
        # process, as hits_array did here.)
        proc, result = child(self.CODE, 100, 'torvane.count_hits(1, 2**64 - 1, 1)')
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors='replace')[-3000:])
        self.assertEqual(result, ['MemoryError', 'count_hits: out of memory'])


if __name__ == '__main__':
    torvane = start(__doc__)
    unittest.main(verbosity=2)
