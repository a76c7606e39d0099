"""What a type checker makes of code that uses the package torvane, by its
stubs: checked by `mypy --strict --warn-unused-ignores` (python_stubs_test.py),
so that every assert_type must hold and every ignored line must be an error.
Not meant to be run."""
from typing import assert_type

import numpy
import numpy.typing

import torvane

assert_type(torvane.count_hits(1, 10), int)
assert_type(torvane.hits(1, 10, 2, road='walk'), list[tuple[int, int, int]])
assert_type(torvane.hits_array(numpy.uint64(1), 10), numpy.typing.NDArray[numpy.void])
for hit in torvane.iter_hits(1, 10):
    assert_type(hit, tuple[int, int, int])
for array in torvane.iter_hits(1, 10, batch=5):
    assert_type(array, numpy.typing.NDArray[numpy.void])
with torvane.iter_hits(1, 10) as it:
    assert_type(it, torvane.HitIterator[tuple[int, int, int]])
assert_type(torvane.hits_array(1, 10, ends='first'), numpy.typing.NDArray[numpy.void])
for hit in torvane.iter_hits(1, 10, ends='last'):
    assert_type(hit, tuple[int, int, int])
nth = torvane.nth_hit(34, 1, 2**64 - 1, 2, road='lattice', ends='first')
assert_type(nth, tuple[int, int, int] | None)
if nth is not None:
    assert_type(nth[0], int)
assert_type(torvane.__version__, str)
# Not a road, not an ends, not an integer, no such keyword, maybe None: errors.
torvane.count_hits(1, 10, road='fast')  # type: ignore[arg-type]
torvane.count_hits(1, 10, ends='middle')  # type: ignore[arg-type]
torvane.count_hits('1', 10)  # type: ignore[arg-type]
torvane.hits(1, 10, batch=5)  # type: ignore[call-arg]
torvane.nth_hit(1, 1, 10)[0]  # type: ignore[index]
it.close()
assert_type(torvane.max_threads, int)
assert_type(torvane.first_nine(numpy.int64(5)) + torvane.last_nine(5), int)
