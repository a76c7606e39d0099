#!/usr/bin/env python3
"""The package's numpy arrays and its stream: hits_array and iter_hits (as
tuples and in batches) against hits on ranges of no hit, one and many, at
the top of 64 bits and across the engine's blocks on every road; the
array's type; the ends alone alike; numpy imported by these calls alone; an iterator closed
early, every way, leaving no thread; bounded memory over 14.6 million hits.

    PYTHONPATH=DIR python_stream_test.py DIR VERSION [unittest arguments]
"""
import gc
import sys
import threading
import time
import tracemalloc
import unittest

from python_support import FIXTURE, PERIOD, SEARCH_LIMIT, TOP, child, fibonacci_pair, start, thread_count

try:
    import numpy
except ImportError:
    numpy = None

torvane = None

ROADS = ('auto', 'walk', 'lattice')
# (what, from, below): the roads differ only where whole blocks lie inside.
RANGES = [
    ('empty', 5, 5),
    ('reversed', 6496145, 329468),
    ('no hit', 1, 329468),
    ('the first hit alone', 329468, 329469),
    ('one hit', 329000, 6496145),
    ('below the search limit', 1, SEARCH_LIMIT),
    ('inside blocks at both ends', 3 * PERIOD - 12345, 9 * PERIOD + 678),
    ('whole blocks between', 10**15 - 5 * PERIOD, 10**15 + 7 * PERIOD + 1),
    ('the top of 64 bits', TOP - 8 * PERIOD - 99, TOP),
    ('the last K', TOP - 1, TOP),
]
BATCHES = (1, 7, 4096, 10**6, TOP)
# (what, from, below, fewest hits of each end alone) for the first nine
# alone and the last nine alone, some 2,500 times as dense as both.
ENDS_RANGES = [
    ('empty', 5, 5, 0),
    ('no hit', 1, 541, 0),
    ('the first of each alone', 541, 2750, 1),
    ('many', 1, 10**7, 3000),
    ('across a block', PERIOD - 5 * 10**6, PERIOD + 5 * 10**6 + 3, 3000),
    ('the top of 64 bits', TOP - 10**7, TOP, 3000),
    ('the last K', TOP - 1, TOP, 0),
]
HIT_DTYPE = None


def as_tuples(array):
    return [tuple(row) for row in array.tolist()]


class Arrays(unittest.TestCase):

    def test_every_form_is_the_listing(self):
        for what, start_k, below in RANGES:
            for road in ROADS:
                with self.subTest(what, road=road):
                    listed = torvane.hits(start_k, below, road=road)
                    array = torvane.hits_array(start_k, below, road=road)
                    self.assertEqual(array.dtype, HIT_DTYPE)
                    self.assertEqual(as_tuples(array), listed)
                    self.assertEqual(list(torvane.iter_hits(start_k, below, road=road)), listed)
                    for batch in BATCHES:
                        arrays = list(torvane.iter_hits(start_k, below, road=road, batch=batch))
                        self.assertTrue(all(a.dtype == HIT_DTYPE for a in arrays), batch)
                        self.assertTrue(all(len(a) == batch for a in arrays[:-1]), batch)
                        self.assertTrue(all(0 < len(a) <= batch for a in arrays), batch)
                        joined = numpy.concatenate(arrays) if arrays else numpy.empty(0, HIT_DTYPE)
                        self.assertEqual(as_tuples(joined), listed, batch)

    def test_every_form_is_the_listing_for_each_end_alone(self):
        for what, start_k, below, fewest in ENDS_RANGES:
            for ends in ('first', 'last'):
                for road in ROADS:
                    with self.subTest(what, ends=ends, road=road):
                        listed = torvane.hits(start_k, below, road=road, ends=ends)
                        self.assertGreaterEqual(len(listed), fewest)
                        array = torvane.hits_array(start_k, below, road=road, ends=ends)
                        self.assertEqual(array.dtype, HIT_DTYPE)
                        self.assertEqual(as_tuples(array), listed)
                        self.assertEqual(list(torvane.iter_hits(start_k, below, road=road, ends=ends)), listed)
                        for batch in (1, 4096, TOP):
                            arrays = list(torvane.iter_hits(start_k, below, road=road, ends=ends, batch=batch))
                            self.assertTrue(all(len(a) == batch for a in arrays[:-1]), batch)
                            joined = numpy.concatenate(arrays) if arrays else numpy.empty(0, HIT_DTYPE)
                            self.assertEqual(as_tuples(joined), listed, batch)

    def test_the_sizes_asked_for(self):
        self.assertEqual(as_tuples(torvane.hits_array(1, SEARCH_LIMIT)), FIXTURE)
        self.assertEqual(len(torvane.hits_array(1, 329468)), 0)
        self.assertEqual(as_tuples(torvane.hits_array(329000, 6496145)), FIXTURE[:1])
        self.assertEqual([len(a) for a in torvane.iter_hits(1, SEARCH_LIMIT, batch=50)], [50, 50, 35])

    def test_the_arrays_type(self):
        array = torvane.hits_array(1, SEARCH_LIMIT)
        self.assertEqual(array.dtype.names, ('k', 'first9', 'last9'))
        self.assertEqual(array.dtype.itemsize, 16)
        self.assertEqual([array.dtype.fields[name][0] for name in array.dtype.names],
                         [numpy.dtype(numpy.uint64), numpy.dtype(numpy.uint32), numpy.dtype(numpy.uint32)])
        self.assertEqual(array.ndim, 1)
        self.assertTrue(array.flags.c_contiguous)
        self.assertTrue(array.flags.writeable)
        self.assertEqual(array['k'].dtype, numpy.uint64)
        self.assertEqual(array['first9'].dtype, numpy.uint32)
        # Its own memory: the array outlives everything else of the call.
        copy = array.copy()
        gc.collect()
        self.assertTrue(numpy.array_equal(array, copy))
        self.assertEqual(torvane.hits_array(5, 5).dtype, HIT_DTYPE)

    def test_values_past_two_to_the_sixty_three_are_exact(self):
        array = torvane.hits_array(TOP - 10**11, TOP)
        listed = torvane.hits(TOP - 10**11, TOP)
        self.assertGreater(len(array), 1000)
        self.assertEqual(array['k'].tolist(), [k for k, _, _ in listed])
        self.assertEqual(int(array['k'].max()), listed[-1][0])
        self.assertGreater(int(array['k'].min()), 2**63)
        self.assertTrue(numpy.all(numpy.diff(array['k']) > 0))
        for k, first9, last9 in as_tuples(array[::97]):
            self.assertEqual(last9, fibonacci_pair(k, 10**9)[0], k)
            self.assertEqual(first9, torvane.first_nine(k), k)

    def test_no_python_object_a_hit(self):
        # Python's own allocations while 146,333 hits are listed: a tuple a
        # hit would be some 20 MB, as hits() shows.
        tracemalloc.start()
        try:
            array = torvane.hits_array(10**18, 10**18 + 10**12)
            array_peak = tracemalloc.get_traced_memory()[1]
            tracemalloc.reset_peak()
            listed = torvane.hits(10**18, 10**18 + 10**12)
            list_peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        self.assertEqual(len(array), 146333)
        self.assertEqual(len(listed), len(array))
        self.assertLess(array_peak, 2**20, array_peak)
        self.assertGreater(list_peak, 10 * 2**20, list_peak)


class Numpy(unittest.TestCase):

    def test_imported_by_the_array_calls_alone(self):
        code = '''
import json, sys, torvane
calls = [torvane.count_hits(1, 10**9), torvane.hits(1, 10**9)[0], list(torvane.iter_hits(1, 10**9))[-1],
         torvane.first_nine(10**18), torvane.last_nine(10**18), torvane.default_threads(), torvane.version()]
before = 'numpy' in sys.modules
iterator = torvane.iter_hits(1, 10**9, batch=10)
after_iter = 'numpy' in sys.modules
print(json.dumps([before, after_iter, len(torvane.hits_array(1, 10**9))]))
'''
        proc, result = child(code)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors='replace')[-3000:])
        self.assertEqual(result, [False, True, 135])

    def test_without_numpy(self):
        code = '''
import json, os, sys
sys.modules['numpy'] = None  # as if it were not installed
import torvane
from python_support import thread_count
threads = thread_count()
failures = []
for call in (lambda: torvane.hits_array(1, 2**64 - 1), lambda: torvane.iter_hits(1, 2**64 - 1, batch=10)):
    try:
        call()
    except ImportError as e:
        failures.append([type(e).__name__, thread_count() - threads])
print(json.dumps([torvane.count_hits(1, 10**12), len(torvane.hits(1, 10**9)), len(list(torvane.iter_hits(1, 10**9))),
                  failures]))
'''
        proc, result = child(code)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors='replace')[-3000:])
        # No listing started: no thread more.
        self.assertEqual(result, [146436, 135, 135, [['ModuleNotFoundError', 0], ['ModuleNotFoundError', 0]]])


class Closing(unittest.TestCase):
    """An iterator over every 64-bit K, ended after its first 1,000 hits."""

    FIRST = None

    @classmethod
    def setUpClass(cls):
        first = torvane.hits(1, 7 * 10**9)[:1000]
        assert len(first) == 1000
        cls.FIRST = first

    def ended(self, how):
        before = thread_count()
        began = time.monotonic()
        taken = how()
        seconds = time.monotonic() - began
        # The listing's threads are joined by the time the iterator is gone.
        self.assertEqual(thread_count(), before)
        self.assertEqual(taken, self.FIRST)
        print('  ended %s: %.3f s for 1,000 hits and the stop' % (how.__name__, seconds), file=sys.stderr)

    def test_every_way_of_ending_early(self):
        def close():
            hits = torvane.iter_hits(1, TOP)
            taken = [next(hits) for _ in range(1000)]
            self.assertGreater(thread_count(), 1)  # the listing runs ahead
            hits.close()
            hits.close()
            self.assertRaises(StopIteration, next, hits)
            return taken

        def with_block():
            with torvane.iter_hits(1, TOP) as hits:
                return [next(hits) for _ in range(1000)]

        def dropped():
            hits = torvane.iter_hits(1, TOP)
            taken = [next(hits) for _ in range(1000)]
            del hits
            return taken

        def loop_broken():
            taken = []
            for hit in torvane.iter_hits(1, TOP):
                taken.append(hit)
                if len(taken) == 1000:
                    break
            return taken

        def exception_in_the_loop():
            taken = []
            try:
                for hit in torvane.iter_hits(1, TOP):
                    taken.append(hit)
                    if len(taken) == 1000:
                        raise LookupError
            except LookupError:
                pass
            return taken

        def batches_closed():
            with torvane.iter_hits(1, TOP, batch=400) as hits:
                arrays = [next(hits) for _ in range(3)]
            self.assertRaises(StopIteration, next, hits)
            return as_tuples(numpy.concatenate(arrays))[:1000]

        def never_pulled():
            hits = torvane.iter_hits(1, TOP)
            del hits
            return self.FIRST

        for how in (close, with_block, dropped, loop_broken, exception_in_the_loop, batches_closed, never_pulled):
            with self.subTest(how.__name__):
                self.ended(how)

    def test_each_end_alone_ended_early(self):
        for ends in ('first', 'last'):
            for batch in (None, 300):
                with self.subTest(ends=ends, batch=batch):
                    wanted = torvane.hits(1, 10**7, ends=ends)[:1000]
                    before = thread_count()
                    with torvane.iter_hits(1, TOP, ends=ends, batch=batch) as hits:
                        taken = [next(hits) for _ in range(1000 if batch is None else 4)]
                    self.assertEqual(thread_count(), before)
                    self.assertEqual(taken if batch is None else as_tuples(numpy.concatenate(taken))[:1000], wanted)

    def test_one_iterator_on_two_threads(self):
        # While one thread waits in next() (a batch of the whole range),
        # another is refused, as a running generator refuses.
        start_k, below = 10**18, 10**18 + 3 * 10**13
        hits = torvane.iter_hits(start_k, below, 1, batch=TOP)
        got = {}
        thread = threading.Thread(target=lambda: got.setdefault('array', next(hits)))
        refusals = []
        thread.start()
        while thread.is_alive():
            try:
                hits.close()
            except ValueError as e:
                refusals.append(str(e))
            time.sleep(0.001)
        thread.join()
        self.assertTrue(refusals, 'the other thread never met the iterator running')
        self.assertEqual(set(refusals), {'iter_hits: the iterator is already running on another thread'})
        self.assertEqual(len(got['array']), torvane.count_hits(start_k, below))
        self.assertRaises(StopIteration, next, hits)


class Memory(unittest.TestCase):

    def test_bounded_over_fourteen_million_hits(self):
        code = '''
import json, sys, torvane
start, below = 10**18, 10**18 + 10**14
count, last = 0, 0
if sys.argv[1] == 'tuples':
    for k, first9, last9 in torvane.iter_hits(start, below):
        if k <= last:
            raise SystemExit('not increasing at %d' % k)
        count, last = count + 1, k
else:
    import numpy
    for array in torvane.iter_hits(start, below, batch=65536):
        if int(array['k'][0]) <= last or not numpy.all(numpy.diff(array['k']) > 0):
            raise SystemExit('not increasing near %d' % last)
        count, last = count + len(array), int(array['k'][-1])
# The high-water mark of this process's own memory (getrusage's would keep
# that of the process it was forked from).
with open('/proc/self/status') as status:
    peak = next(int(line.split()[1]) * 1024 for line in status if line.startswith('VmHWM'))
print(json.dumps([count, torvane.count_hits(start, below), peak]))
'''
        for form in ('tuples', 'batches'):
            with self.subTest(form):
                proc, result = child(code, form, timeout=600)
                self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors='replace')[-3000:])
                count, counted, peak = result
                self.assertEqual(count, 14640908)
                self.assertEqual(count, counted)
                print('  %s: peak resident memory %.1f MB' % (form, peak / 1e6), file=sys.stderr)
                self.assertLess(peak, 100 * 10**6)


if __name__ == '__main__':
    torvane = start(__doc__)
    if numpy is None:
        sys.exit('numpy is needed (Debian: python3-numpy)')
    HIT_DTYPE = numpy.dtype([('k', numpy.uint64), ('first9', numpy.uint32), ('last9', numpy.uint32)])
    unittest.main(verbosity=2)
