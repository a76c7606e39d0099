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
import wide_oracles  # noqa: E402 - exact integers and decimals past 2^64

try:
    import numpy
except ImportError:
    numpy = None

torvane = None

ROADS = ('auto', 'walk', 'lattice')
ENDS = ('both', 'first', 'last')

# Every public function's parameters, as inspect.signature gives them.
SIGNATURES = {
    'count_hits': "(from_, below, threads=0, *, road='auto', ends='both')",
    'hits': "(from_, below, threads=0, *, road='auto', ends='both')",
    'hits_array': "(from_, below, threads=0, *, road='auto', ends='both', wide=False)",
    'iter_hits': "(from_, below, threads=0, *, road='auto', ends='both', batch=None, wide=False)",
    'nth_hit': "(n, from_, below, threads=0, *, road='auto', ends='both')",
    'first_nine': '(k)',
    'last_nine': '(k)',
    'default_threads': '()',
    'version': '()',
}
# The functions that take threads, road and ends.
RANGED = ('count_hits', 'hits', 'hits_array', 'iter_hits', 'nth_hit')


def ranged_call(name, **changed):
    """A cheap call of the function name, with some arguments changed."""
    kwargs = {'from_': 1, 'below': 10, 'threads': 1}
    if name == 'nth_hit':
        kwargs['n'] = 1
    kwargs.update(changed)
    return getattr(torvane, name)(**kwargs)


def integer_arguments():
    """(function name, call with one integer argument replaced, argument
    name) for every integer argument of every function, each call cheap
    when the argument is good."""
    cases = []
    for name in RANGED:
        for argument in ('n', 'from_', 'below', 'threads') if name == 'nth_hit' else ('from_', 'below', 'threads'):
            cases.append((name, lambda value, name=name, argument=argument: ranged_call(name, **{argument: value}),
                          argument))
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


# The first terms of A112516 (first nine digits alone) and A112371 (last
# nine alone), as the OEIS lists them.
LISTED_TERMS = {
    'first': [2749, 4589, 7102, 7727, 8198, 9383, 12633, 15708, 19014, 21206, 21303, 21434, 21566, 22706, 22890,
              25790, 28244, 29877, 32174, 32717, 34433, 34883, 37965, 44691, 47422, 48635, 54473, 60438, 60536,
              63902, 68340, 72424, 73147, 75873],
    'last': [541, 919, 1788, 6355, 16257, 17799, 20411, 24347, 28837, 36485, 40784, 43450, 45136, 45196, 51973,
             54453, 54833, 57128, 57969, 63692, 67188, 67952, 69931, 74765, 76259, 78102, 78196, 78826, 81070,
             81726, 87123, 87362, 91636, 91932],
}
EXACT_BELOW = 10**5


def exact_hits_below(below):
    """{ends: [(k, first9, last9)]} for every K < below, from F(K) itself:
    F(K) kept whole, its first nine digits by dividing by the power of ten
    that leaves nine (none below 10^8), its last nine by 10^9."""
    found = {ends: [] for ends in ENDS}
    f, g, scale = 0, 1, 1
    for k in range(1, below):
        f, g = g, f + g
        while f // scale >= 10**9:
            scale *= 10
        first9, last9 = f // scale, f % 10**9
        ends = (first9 >= 10**8 and is_arrangement(first9), is_arrangement('%09d' % last9))
        for name, holds in (('both', all(ends)), ('first', ends[0]), ('last', ends[1])):
            if holds:
                found[name].append((k, first9, last9))
    return found


class Ends(unittest.TestCase):
    """The first nine alone and the last nine alone, against F(K) itself
    and the digits of single K; both the intersection of the two."""

    def test_every_k_below_ten_to_the_five_against_exact_numbers(self):
        exact = exact_hits_below(EXACT_BELOW)
        for ends, terms in LISTED_TERMS.items():
            self.assertEqual([k for k, _, _ in exact[ends][:34]], terms, ends)
        self.assertEqual(exact['both'], [])
        for ends in ENDS:
            for road in ROADS:
                with self.subTest(ends=ends, road=road):
                    self.assertEqual(torvane.hits(1, EXACT_BELOW, road=road, ends=ends), exact[ends])
                    self.assertEqual(torvane.hits(0, EXACT_BELOW, 3, road=road, ends=ends), exact[ends])
                    self.assertEqual(torvane.count_hits(1, EXACT_BELOW, road=road, ends=ends), len(exact[ends]))
        # Each K of the exact range as a range of its own, hits and their
        # neighbours.
        for ends in ('first', 'last'):
            hits = {k for k, _, _ in exact[ends]}
            for k in sorted({t + d for t in LISTED_TERMS[ends] for d in (-1, 0, 1)} | {1, 2, 39, 40, 41}):
                with self.subTest(ends=ends, k=k):
                    self.assertEqual(torvane.count_hits(k, k + 1, ends=ends), int(k in hits))
                    self.assertEqual([h for h, _, _ in torvane.hits(k, k + 1, ends=ends)], [k] if k in hits else [])

    def test_both_is_where_first_and_last_meet(self):
        for start_k, below in [(1, 10**8), (3 * PERIOD - 10**8, 3 * PERIOD + 10**8), (10**18, 10**18 + 10**9),
                               (TOP - 10**9, TOP)]:
            with self.subTest(start_k=start_k, below=below):
                first = torvane.hits(start_k, below, ends='first')
                last = torvane.hits(start_k, below, ends='last')
                both = torvane.hits(start_k, below)
                self.assertGreater(len(first), 10**4)
                self.assertGreater(len(last), 10**4)
                self.assertEqual(both, sorted(set(first) & set(last)))
                self.assertGreater(len(both), 0)

    def test_counts_are_the_listings_lengths_on_every_road(self):
        # Ranges cut inside and across the period of F mod 10^9, at the
        # top of 64 bits, one K wide.
        for start_k, below in [(1, 2), (1, 541), (541, 542), (2749, 2750), (1, 10**6), (PERIOD - 10**6, PERIOD + 10**6),
                               (7 * PERIOD - 1, 7 * PERIOD + 1), (10**15, 10**15 + 2 * 10**7), (TOP - 3 * 10**7, TOP),
                               (TOP - 1, TOP)]:
            for ends in ('first', 'last'):
                listed = {road: torvane.hits(start_k, below, road=road, ends=ends) for road in ROADS}
                for road in ROADS:
                    with self.subTest(start_k=start_k, below=below, ends=ends, road=road):
                        self.assertEqual(listed[road], listed['auto'])
                        self.assertEqual(torvane.count_hits(start_k, below, road=road, ends=ends),
                                         len(listed['auto']))

    def test_hits_far_out_carry_both_ends_digits(self):
        for ends in ('first', 'last'):
            for start_k in (10**12, 2**63 - 10**6, TOP - 10**6):
                hits = torvane.hits(start_k, start_k + 10**6, ends=ends)
                self.assertGreater(len(hits), 200, (ends, start_k))
                for k, first9, last9 in hits[::17]:
                    with self.subTest(ends=ends, k=k):
                        self.assertEqual(first9, torvane.first_nine(k))
                        self.assertEqual(last9, fibonacci_pair(k, 10**9)[0])
                        self.assertTrue(is_arrangement(first9 if ends == 'first' else '%09d' % last9))

    def test_counts_of_a_range_split_add_up(self):
        for ends in ENDS:
            whole = torvane.count_hits(1, TOP, ends=ends)
            for cut in (2, 10**9, PERIOD * 10**6 + 17, 2**63, TOP - 1):
                with self.subTest(ends=ends, cut=cut):
                    self.assertEqual(torvane.count_hits(1, cut, ends=ends) + torvane.count_hits(cut, TOP, ends=ends),
                                     whole)

    def test_the_last_nine_alone_are_counted_by_arithmetic_on_every_road(self):
        # Over every 64-bit K at once, which a walk of every K would take
        # years over: the set repeats every period, so the count is one
        # period's listing times the whole periods, and the listing of the
        # rest.
        per_period = len(torvane.hits(1, PERIOD + 1, ends='last'))
        periods, rest = divmod(TOP - 1, PERIOD)
        expected = periods * per_period + len(torvane.hits(1, rest + 1, ends='last'))
        for road in ROADS:
            with self.subTest(road=road):
                self.assertEqual(torvane.count_hits(1, TOP, road=road, ends='last'), expected)


class Nth(unittest.TestCase):
    """nth_hit against the listing where listing is cheap, and against the
    counts everywhere."""

    RANGES = {
        'both': [(1, SEARCH_LIMIT), (10**18, 10**18 + 10**11), (TOP - 10**11, TOP)],
        'first': [(1, EXACT_BELOW), (1, 10**8), (10**18 + 5, 10**18 + 10**8), (TOP - 10**8, TOP)],
        'last': [(1, EXACT_BELOW), (PERIOD - 10**8, PERIOD + 10**8), (TOP - 10**8, TOP)],
    }

    def test_the_nth_is_the_listings_nth(self):
        for ends, ranges in self.RANGES.items():
            for start_k, below in ranges:
                listed = torvane.hits(start_k, below, ends=ends)
                count = len(listed)
                self.assertGreater(count, 2, (ends, start_k, below))
                for n in sorted({1, 2, count // 2, count - 1, count}):
                    with self.subTest(ends=ends, start_k=start_k, below=below, n=n):
                        self.assertEqual(torvane.nth_hit(n, start_k, below, ends=ends), listed[n - 1])
                for n in (count + 1, count + 1000, TOP):
                    with self.subTest(ends=ends, start_k=start_k, below=below, n=n):
                        self.assertIsNone(torvane.nth_hit(n, start_k, below, ends=ends))

    def test_every_road_finds_the_same(self):
        for ends in ENDS:
            for n in (1, 777, 10**4):
                found = {road: torvane.nth_hit(n, 10**15, 10**15 + 10**13, road=road, ends=ends) for road in ROADS}
                self.assertIsNotNone(found['auto'], (ends, n))
                self.assertEqual(set(found.values()), {found['auto']}, (ends, n))

    def test_the_count_below_the_nth_is_n(self):
        # Far past where listing is cheap: the count up to the n-th hit, and
        # up to the hit before it, and its digits.
        for ends in ENDS:
            for start_k in (1, 12345678901, 10**18 + 3, 2**63):
                for n in (1, 10**3 + 1, 10**6, 123456789):
                    with self.subTest(ends=ends, start_k=start_k, n=n):
                        hit = torvane.nth_hit(n, start_k, TOP, ends=ends)
                        self.assertIsNotNone(hit)
                        k, first9, last9 = hit
                        self.assertEqual(torvane.count_hits(start_k, k + 1, ends=ends), n)
                        self.assertEqual(torvane.count_hits(start_k, k, ends=ends), n - 1)
                        self.assertEqual(torvane.count_hits(1, k + 1, ends=ends) - torvane.count_hits(1, start_k, ends=ends),
                                         n)
                        self.assertEqual(torvane.hits(k, k + 1, ends=ends), [hit])
                        self.assertEqual((first9, last9), (torvane.first_nine(k), torvane.last_nine(k)))

    def test_the_last_hits_of_the_64_bit_range(self):
        for ends in ENDS:
            count = torvane.count_hits(1, TOP, ends=ends)
            with self.subTest(ends=ends):
                last = torvane.nth_hit(count, 1, TOP, ends=ends)
                self.assertEqual([last], torvane.hits(last[0], TOP, ends=ends))
                self.assertIsNone(torvane.nth_hit(count + 1, 1, TOP, ends=ends))
                self.assertEqual(torvane.nth_hit(1, last[0], TOP, ends=ends), last)

    def test_empty_ranges_hold_no_nth(self):
        for start_k, below in [(0, 0), (5, 5), (6496145, 329468), (TOP, TOP), (TOP, 0), (1, 541)]:
            for ends in ENDS:
                self.assertIsNone(torvane.nth_hit(1, start_k, below, ends=ends), (start_k, below, ends))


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
        # K, n and counts go to 2**128 - 1; threads and batch to 2**64 - 1.
        big = [-1, -2**70, 2**128, 2**128 + 5, 10**5000, Index(-3), Index(2**128)]
        limits = {'threads': [1025, 2000, 2**31, 2**32 - 1, 2**32, 2**64], 'batch': [0, 2**64], 'n': [0],
                  'k': []}
        for name, call, argument in integer_arguments():
            for value in big + limits.get(argument, []):
                with self.subTest(function=name, argument=argument, value=value if type(value) is int and
                                  value < 2**70 else type(value).__name__):
                    self.raises(ValueError, call, value, '%s: %s must be ' % (name, argument))
        # The library's own check, through the same door.
        self.raises(ValueError, torvane.first_nine, 0, 'first_nine: k must be at least 1')
        self.raises(ValueError, lambda n: torvane.hits(1, 10, n), 1025, 'hits: threads must be at most 1024, not 1025')

    def test_the_road_and_the_ends_are_names(self):
        # (argument, its names, what is no str, what is none of them)
        names = [
            ('road', "'auto', 'walk' or 'lattice'", (1, None, b'walk', ['walk']),
             ('', 'fast', 'Walk', 'auto ', 'x' * 1000, 'lattice\0', 'both')),
            ('ends', "'both', 'first' or 'last'", (0, None, True, b'first', ('first',), Index(1)),
             ('', 'First', 'first ', 'middle', 'x' * 1000, 'last\0', 'auto', 'all')),
        ]
        for name in RANGED:
            for argument, listed, not_str, wrong in names:
                for value in not_str:
                    with self.subTest(function=name, argument=argument, value=repr(value)):
                        self.raises(TypeError, lambda v: ranged_call(name, **{argument: v}), value,
                                    '%s: %s must be a str (%s), not ' % (name, argument, listed))
                for value in wrong:
                    with self.subTest(function=name, argument=argument, value=value[:20]):
                        self.raises(ValueError, lambda v: ranged_call(name, **{argument: v}), value,
                                    '%s: %s must be %s' % (name, argument, listed))
        self.raises(ValueError, lambda v: torvane.hits(1, 10, ends=v), 'middle',
                    "hits: ends must be 'both', 'first' or 'last', not 'middle'")

    def test_n_counts_from_one(self):
        # The library's own check, through the same door: ValueError before
        # any work, whatever the range.
        for from_, below in [(1, 10), (1, TOP), (5, 5)]:
            for ends in ENDS:
                with self.subTest(from_=from_, below=below, ends=ends):
                    self.raises(ValueError, lambda n: torvane.nth_hit(n, from_, below, ends=ends), 0,
                                'nth_hit: n must be at least 1')

    def test_keywords_and_positions(self):
        with self.assertRaises(TypeError):
            torvane.count_hits(1, 10, 1, 'walk')  # road is a keyword alone
        with self.assertRaises(TypeError):
            torvane.nth_hit(1, 1, 10, 1, 'walk')
        with self.assertRaises(TypeError):
            torvane.count_hits(1)
        with self.assertRaises(TypeError):
            torvane.nth_hit(1, 10)
        with self.assertRaises(TypeError):
            torvane.hits(1, 10, threads=1, batch=5)  # no such keyword
        self.assertEqual(torvane.count_hits(from_=1, below=SEARCH_LIMIT, threads=1, road='walk', ends='both'), 135)
        self.assertEqual(torvane.nth_hit(n=2, from_=1, below=SEARCH_LIMIT, threads=1, road='walk', ends='both'),
                         FIXTURE[1])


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


class PastTwoToThe64(unittest.TestCase):
    """K, n and counts past 2**64 as Python ints, against the oracles of
    wide_oracles (F(K) mod 10^9 by fast doubling and scans, first nine
    digits by decimal logarithms), the counts of a range's splits, and the
    64-bit calls where a range crosses into them."""

    # Windows of 2 * 10^5 K at 2^64 (straddling it), 10^25, 2^100, 10^30,
    # 2^127 and the top of 2^128.
    WINDOWS = [2**64 - 10**5, 10**25, 2**100, 10**30, 2**127, 2**128 - 1 - 2 * 10**5]
    WIDTH = 2 * 10**5

    def test_the_hits_of_one_end_are_the_scans(self):
        for start in self.WINDOWS:
            below = start + self.WIDTH
            first = wide_oracles.first_scan(start, below)
            last = wide_oracles.last_scan(start, below)
            for ends, scan in (('first', first), ('last', last)):
                with self.subTest(start=start, ends=ends):
                    listed = torvane.hits(start, below, 2, ends=ends)
                    self.assertEqual([k for k, _, _ in listed], [k for k, v in scan.items()
                                                                if wide_oracles.pandigital(v)])
                    self.assertGreater(len(listed), 30)
                    self.assertEqual(listed, [(k, first[k], last[k]) for k, _, _ in listed])
                    self.assertEqual(torvane.count_hits(start, below, 2, ends=ends), len(listed))
                    pulled = list(torvane.iter_hits(start, below, 2, ends=ends))
                    self.assertEqual(pulled, listed)
                    middle = len(listed) // 2
                    self.assertEqual(torvane.nth_hit(middle + 1, start, below, 2, ends=ends), listed[middle])
                    self.assertIsNone(torvane.nth_hit(len(listed) + 1, start, below, 2, ends=ends))
                    if numpy is not None:
                        array = torvane.hits_array(start, below, 2, ends=ends, wide=True)
                        self.assertEqual(array.dtype.names, ('k_hi', 'k_lo', 'first9', 'last9'))
                        self.assertEqual([((int(h) << 64) | int(lo), int(f), int(la)) for h, lo, f, la in array],
                                         listed)
                        batches = list(torvane.iter_hits(start, below, 2, ends=ends, batch=7, wide=True))
                        self.assertEqual(sum(len(b) for b in batches), len(listed))
                        self.assertTrue(all(len(b) == 7 for b in batches[:-1]))
                        self.assertEqual(numpy.concatenate(batches).tolist(), array.tolist())
            # Both ends: the K of both scans.
            both = [k for k in first if wide_oracles.pandigital(first[k]) and wide_oracles.pandigital(last[k])]
            self.assertEqual([k for k, _, _ in torvane.hits(start, below, 2)], both)

    def test_digits_of_single_k(self):
        for k in [2**64, 2**64 + 1, 10**25 + 7, 2**100, 3**80, 2**127 - 1, 2**128 - 2, 2**128 - 1]:
            with self.subTest(k=k):
                self.assertEqual(torvane.first_nine(k), wide_oracles.first_nine(k))
                self.assertEqual(torvane.last_nine(k), wide_oracles.last_nine(k))

    def test_counts_split_anywhere_add_up(self):
        # A range across 2^64 and one far up, cut at a few places: the
        # parts' counts are the whole's; the part below 2^64 is the 64-bit
        # call's.
        for ends in ENDS:
            for start, below in [(2**64 - 3 * 10**9, 2**64 + 2 * 10**9), (2**100, 2**100 + 5 * 10**9)]:
                with self.subTest(ends=ends, start=start):
                    whole = torvane.count_hits(start, below, 2, ends=ends)
                    cuts = [start, start + 1, start + 1234567891, (start + below) // 2, below - 1, below]
                    if start < 2**64 < below:
                        cuts = sorted(cuts + [2**64 - 1, 2**64, 2**64 + 1])
                    parts = [torvane.count_hits(a, b, 2, ends=ends) for a, b in zip(cuts, cuts[1:])]
                    self.assertEqual(sum(parts), whole)
                    self.assertGreater(whole, 0 if ends == 'both' else 1000)
        # Counts past 2^64 themselves: the last nine's of a range past 2^100
        # wide, by the period.
        count64 = lambda r: torvane.count_hits(1, r, ends='last')  # noqa: E731 - the 64-bit call
        self.assertEqual(torvane.count_hits(3, 2**100 + 12345, ends='last'),
                         wide_oracles.last_count(3, 2**100 + 12345, count64))
        self.assertGreater(torvane.count_hits(3, 2**100 + 12345, ends='last'), 2**64)
        # n past 2^64: the hit after that many last-nine hits.
        n = torvane.count_hits(1, 2**100, ends='last')
        self.assertGreater(n, 2**64)
        self.assertEqual(torvane.nth_hit(n + 1, 1, 2**128 - 1, ends='last'),
                         torvane.hits(2**100, 2**100 + 10**5, ends='last')[0])

    def test_an_array_of_k_past_two_to_the_64_names_the_way(self):
        if numpy is None:
            self.skipTest('NOT checked: numpy is missing')
        for call in (lambda: torvane.hits_array(2**64, 2**64 + 10), lambda: torvane.hits_array(1, 2**64),
                     lambda: torvane.iter_hits(2**100, 2**100 + 10, batch=3)):
            with self.assertRaises(ValueError) as caught:
                call()
            self.assertIn('wide=True', str(caught.exception))
            self.assertIn('k_hi', str(caught.exception))
        # Below 2^64 the same hits either way; wide=True only when asked.
        narrow = torvane.hits_array(1, SEARCH_LIMIT)
        self.assertEqual(narrow.dtype.names, ('k', 'first9', 'last9'))
        wide = torvane.hits_array(1, SEARCH_LIMIT, wide=True)
        self.assertEqual(wide.dtype.itemsize, 24)
        self.assertEqual(wide['k_hi'].tolist(), [0] * 135)
        self.assertEqual(wide['k_lo'].tolist(), narrow['k'].tolist())
        for value in (1, None, 'yes', numpy.bool_(True)):
            with self.assertRaises(TypeError):
                torvane.hits_array(1, 10, wide=value)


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
        # The count's lattice workspace (some 40 MB) cannot be had. (Not a
        # listing that fills the memory: a thread the library starts then
        # may find no room for its thread-local data, which glibc answers by
        # ending the process, as hits_array did here.)
        proc, result = child(self.CODE, 20, 'torvane.count_hits(1, 2**64 - 1, 1)')
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors='replace')[-3000:])
        self.assertEqual(result, ['MemoryError', 'count_hits: out of memory'])


if __name__ == '__main__':
    torvane = start(__doc__)
    unittest.main(verbosity=2)
