#!/usr/bin/env python3
"""The gaps between consecutive hits, against the exponential law of a
Poisson process.

Hits are rare (about 1.5 in 10^7 K) and, but for the last nine digits'
pattern that repeats every 1.5 * 10^9 K, scattered as if at random: were
they the events of a Poisson process, the gaps between them would follow the
exponential law with their mean, whose density is a straight line on a
logarithmic scale. This takes the hits of a range as one numpy array, draws
the histogram of its gaps as a density with that law over it, and writes
the figure to a PNG file; no display is needed.

    python3 examples/hit_gaps.py [--from K] [--below K] [--output FILE]

K as an integer or M e N (1e18 for 10^18). Needs numpy and matplotlib
(Debian: python3-numpy, python3-matplotlib).
"""
import argparse
import math

import matplotlib

matplotlib.use('Agg')  # a file, not a window

import matplotlib.pyplot as plt  # noqa: E402 - after the backend
import numpy as np  # noqa: E402

import torvane  # noqa: E402


def integer(text):
    """An integer, or M e N for M * 10^N."""
    mantissa, _, exponent = text.lower().partition('e')
    return int(mantissa) * 10**int(exponent or 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--from', dest='start', type=integer, default=10**18, help='first K (default 1e18)')
    parser.add_argument('--below', type=integer, default=None, help='end of the range (default: from + 1e13)')
    parser.add_argument('--output', default='hit_gaps.png', help='the PNG file (default hit_gaps.png)')
    args = parser.parse_args()
    below = args.below if args.below is not None else args.start + 10**13

    hits = torvane.hits_array(args.start, below)
    if len(hits) < 3:
        parser.error('the range holds %d hits: too few for a histogram' % len(hits))
    gaps = np.diff(hits['k']).astype(np.float64)
    mean = gaps.mean()
    above = float(np.mean(gaps > mean))

    figure, axes = plt.subplots(figsize=(8, 5), dpi=100)
    axes.hist(gaps, bins=80, density=True, color='tab:blue', alpha=0.6,
              label='%d gaps between hits' % len(gaps))
    x = np.linspace(0, gaps.max(), 400)
    axes.plot(x, np.exp(-x / mean) / mean, color='tab:red',
              label='exponential law, mean %.4g' % mean)
    axes.set_yscale('log')
    axes.set_xlabel('gap between consecutive hits (K)')
    axes.set_ylabel('density')
    axes.set_title('Hits with %s <= K < %s' % (args.start, below))
    axes.legend()
    figure.tight_layout()
    figure.savefig(args.output)

    print('hits %d' % len(hits))
    print('mean gap %.6g' % mean)
    print('share of gaps above the mean %.4f (the exponential law: %.4f)' % (above, math.exp(-1)))
    print('written %s' % args.output)


if __name__ == '__main__':
    main()
