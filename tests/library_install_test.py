#!/usr/bin/env python3
"""What a user of the library installs and builds on: `cmake --install` of
this build (libtorvane.so) into a temporary prefix, then the C99 and the
C++17 and C++20 programs of tests/consumer built against it with its CMake
package and with pkg-config and run, the Python module imported and checked,
the manual pages rendered, the bash completion asked; the source tree built
with a static libtorvane.a (DIR, or built here), installed into a second prefix and
built on the same ways; and the .deb CPack makes: its contents, its
programs run, its library built on where it was unpacked.

    library_install_test.py BUILD_DIR --python-state STATE --python PYTHON
                            --man-state STATE --cxx COMPILER [--cc COMPILER]
                            [--source DIR] [--sanitize LIST] [--static-build DIR]
                            [unittest arguments]

STATE says what the build made of the Python module (built, sanitized,
missing, disabled) and of torvane-range.1 (built, missing). The C compiler
and the source tree are the build's (its CMakeCache.txt) unless given.
Where pkg-config, help2man, pybind11, man or bash-completion is missing,
that part is skipped with a note, except under CI=true, where it fails.
"""
import argparse
import ctypes
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end_test import FIXTURE  # noqa: E402 - the 135 hits of hit_fixture.h
import wide_oracles  # noqa: E402 - exact integers and decimals past 2^64

HERE = os.path.dirname(os.path.abspath(__file__))
CONSUMER = os.path.join(HERE, 'consumer')
CI = os.environ.get('CI') == 'true'
TIMEOUT = 600
ARGS = None
BUILD = None

HEADERS = ['torvane/hit.hpp', 'torvane/torvane.h', 'torvane/torvane.hpp', 'torvane/uint128.hpp', 'torvane/version.h']

# The C++ programs of tests/consumer, by the __cplusplus each is built as.
CXX_STANDARDS = {'cxx17': 201703, 'cxx20': 202002}

# Warnings a user's strict build may turn on: with pkg-config's -I, the
# headers' own code is held to them too (CMake's imported targets make them
# system headers).
STRICT = ['-Wall', '-Wextra', '-Werror', '-pedantic-errors']


# Whether the build was made with the library's own uint128
# (TORVANE_PORTABLE_UINT128), read from its cache when the interface is
# first asked for.
PORTABLE_UINT128 = False


def _interface():
    """What libtorvane.so may export, as `nm -DC` names it once
    std::string and the [abi:cxx11] tag are spelled as torvane.hpp spells
    them: torvane.h's functions, and for torvane.hpp its functions, the
    members of HitRange defined in the library, and the exception classes'
    constructors, destructors and what() (with the thunks their second base,
    torvane::error, needs), vtables and typeinfo."""
    uint64 = 'unsigned long' if ctypes.sizeof(ctypes.c_ulong) == 8 else 'unsigned long long'
    size = {ctypes.sizeof(ctypes.c_uint): 'unsigned int', ctypes.sizeof(ctypes.c_ulonglong): 'unsigned long long',
            ctypes.sizeof(ctypes.c_ulong): 'unsigned long'}[ctypes.sizeof(ctypes.c_size_t)]
    names = {'torvane_options_init', 'torvane_count_hits', 'torvane_count_hits_with', 'torvane_for_each_hit',
             'torvane_for_each_hit_with', 'torvane_for_each_batch', 'torvane_count_candidates',
             'torvane_first_nine', 'torvane_last_nine', 'torvane_version', 'torvane_error_message',
             'torvane_nth_hit', 'torvane_hit_iterator_open', 'torvane_hit_iterator_next',
             'torvane_hit_iterator_close',
             # past 2^64
             'torvane_u128_parse', 'torvane_u128_to_string', 'torvane_wide_count_hits', 'torvane_wide_count_part',
             'torvane_wide_for_each_batch', 'torvane_wide_hit_iterator_open', 'torvane_wide_hit_iterator_next',
             'torvane_wide_hit_iterator_close', 'torvane_wide_count_candidates', 'torvane_wide_nth_hit',
             'torvane_wide_first_nine', 'torvane_wide_last_nine'}
    functions = [
        'default_threads()',
        'count_hits(uint64_t, uint64_t, torvane::Options const&)',
        'for_each_hit(uint64_t, uint64_t, std::function<bool (torvane::Batch const&)> const&, torvane::Options const&)',
        'hits(uint64_t, uint64_t, torvane::Options const&)',
        'count_candidates(uint64_t, uint64_t)',
        'nth_hit(uint64_t, uint64_t, uint64_t, torvane::Options const&)',
        'first_nine(uint64_t)',
        'last_nine(uint64_t)',
        'version()',
        'to_string(torvane::Road)',
        'to_string(torvane::Ends)',
        'parse_road(std::basic_string_view<char, std::char_traits<char> >)',
        'parse_ends(std::basic_string_view<char, std::char_traits<char> >)',
        'HitRange::HitRange(uint64_t, uint64_t, torvane::Options const&)',
        'HitRange::HitRange(torvane::HitRange&&)',
        'HitRange::~HitRange()',
        'HitRange::operator=(torvane::HitRange&&)',
        'HitRange::next(torvane::Hit&)',
        'HitRange::next(torvane::Hit*, size_t)',
        'error::~error()',
        'error::reason() const',
        # K past 2^64: namespace wide, and uint128's text.
        'to_string(WIDE)',
        'parse_uint128(std::basic_string_view<char, std::char_traits<char> >)',
        'wide::count_hits(WIDE, WIDE, torvane::Options const&)',
        'wide::for_each_hit(WIDE, WIDE, std::function<bool (torvane::wide::Batch const&)> const&, '
        'torvane::Options const&)',
        'wide::hits(WIDE, WIDE, torvane::Options const&)',
        'wide::count_candidates(WIDE, WIDE)',
        'wide::nth_hit(WIDE, WIDE, WIDE, torvane::Options const&)',
        'wide::first_nine(WIDE)',
        'wide::last_nine(WIDE)',
        'wide::count_part(WIDE, WIDE, uint64_t, uint64_t, torvane::Options const&)',
        'wide::HitRange::HitRange(WIDE, WIDE, torvane::Options const&)',
        'wide::HitRange::HitRange(torvane::wide::HitRange&&)',
        'wide::HitRange::~HitRange()',
        'wide::HitRange::operator=(torvane::wide::HitRange&&)',
        'wide::HitRange::next(torvane::wide::Hit&)',
        'wide::HitRange::next(torvane::wide::Hit*, size_t)',
        'wide::CountJob::CountJob(WIDE, WIDE, torvane::Options const&)',
        'wide::CountJob::CountJob(torvane::wide::CountJob&&)',
        'wide::CountJob::~CountJob()',
        'wide::CountJob::operator=(torvane::wide::CountJob&&)',
        'wide::CountJob::units() const',
        'wide::CountJob::road() const',
        'wide::CountJob::part(uint64_t, uint64_t) const',
        'wide::CountJob::count(torvane::wide::CountJob::Progress&, uint64_t) const',
        'wide::CountJob::count(uint64_t, uint64_t) const',
    ]
    # Each class's constructors, by their arguments: the message whole, or
    # the function's name and the reason apart.
    constructors = {'invalid_argument': ['(std::string const&)', '(std::string const&, std::string const&)'],
                    'out_of_memory': ['()'],
                    'thread_error': ['(std::error_code, std::string const&)',
                                     '(std::error_code, std::string const&, std::string const&)'],
                    'stopped': ['(std::string const&)', '(std::string const&, std::string const&)'],
                    'internal_error': ['(std::string const&)', '(std::string const&, std::string const&)']}
    for name, overloads in constructors.items():
        functions += ['%s::%s%s' % (name, name, arguments) for arguments in overloads]
        functions += ['%s::~%s()' % (name, name), '%s::what() const' % name]
        names |= {'non-virtual thunk to torvane::%s::~%s()' % (name, name),
                  'non-virtual thunk to torvane::%s::what() const' % name}
    for name in ['error'] + list(constructors):
        names |= {'%s torvane::%s' % (what, name) for what in ('vtable for', 'typeinfo for', 'typeinfo name for')}
    # WIDE, uint128: the compiler's unsigned __int128 but in a build that
    # asks for the library's own type.
    uint128 = 'torvane::uint128_words' if PORTABLE_UINT128 else 'unsigned __int128'
    names |= {'torvane::' + f.replace('uint64_t', uint64).replace('size_t', size).replace('WIDE', uint128)
              for f in functions}
    return names


INTERFACE = None


def exported_symbols(case, library):
    """(kind, name) of what library exports, names normalized as INTERFACE
    spells them."""
    proc = checked(case, ['nm', '-DC', '--defined-only', library])
    symbols = set()
    for line in proc.stdout.decode().splitlines():
        _, kind, name = line.split(' ', 2)
        name = name.replace('std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >',
                            'std::string').replace('[abi:cxx11]', '')
        symbols.add((kind, name))
    return symbols


def cache_value(name, build=None):
    with open(os.path.join(build or BUILD, 'CMakeCache.txt')) as cache:
        match = re.search(r'^%s:[A-Z]+=(.*)$' % re.escape(name), cache.read(), re.M)
    return match.group(1) if match else None


def version():
    return cache_value('CMAKE_PROJECT_VERSION')


def soversion():
    major, minor = version().split('.')[:2]
    return '0.' + minor if major == '0' else major


def run(command, **kwargs):
    kwargs.setdefault('capture_output', True)
    kwargs.setdefault('timeout', TIMEOUT)
    return subprocess.run(command, **kwargs)


def failure_text(command, proc):
    return '%s failed (%d):\n%s\n%s' % (' '.join(command), proc.returncode,
                                        proc.stdout.decode(errors='replace')[-4000:],
                                        proc.stderr.decode(errors='replace')[-4000:])


def checked(case, command, **kwargs):
    proc = run(command, **kwargs)
    case.assertEqual(proc.returncode, 0, failure_text(command, proc))
    return proc


def prepared(command, **kwargs):
    """A step of a class's set-up: its output when it fails."""
    proc = run(command, **kwargs)
    if proc.returncode != 0:
        raise RuntimeError(failure_text(command, proc))
    return proc


def missing(case, what):
    """Skips for want of what, or fails under CI=true."""
    if CI:
        case.fail('%s is missing; under CI=true .ci/run should have installed it' % what)
    case.skipTest('NOT checked: %s is missing' % what)


def sanitize_flags():
    return ['-fsanitize=' + ARGS.sanitize] if ARGS.sanitize else []


def needed_libraries(case, program):
    proc = checked(case, ['readelf', '-d', program])
    return re.findall(r'\(NEEDED\)\s+Shared library: \[([^\]]+)\]', proc.stdout.decode())


def installed_files(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root) for f in files)


# ---------------------------------------------------------------------------
# Oracles
# ---------------------------------------------------------------------------

def fibonacci(n, modulus=None):
    """F(n), or F(n) mod modulus, by doubling: F(2m) = F(m) (2 F(m+1) - F(m)),
    F(2m+1) = F(m)^2 + F(m+1)^2."""
    a, b = 0, 1  # F(m), F(m+1), m the bits of n read so far
    for bit in bin(n)[2:]:
        c, d = a * (2 * b - a), a * a + b * b
        if modulus:
            c, d = c % modulus, d % modulus
        a, b = (d, c + d) if bit == '1' else (c, d)
        if modulus:
            b %= modulus
    return a


def exact_first_nine(k):
    if hasattr(sys, 'set_int_max_str_digits'):
        sys.set_int_max_str_digits(0)
    return int(str(fibonacci(k))[:9])


# What torvane-range says, as the oracle of the consumers' answers: found once.
ORACLE = {}


def oracle(case):
    if not ORACLE:
        tool = os.path.join(BUILD, 'torvane-range')
        listing = checked(case, [tool, '--below', '1e12', '--quiet']).stdout
        ORACLE['all'] = [tuple(int(x) for x in line.split(b'\t')) for line in listing.splitlines()]
        ORACLE['count'] = int(checked(case, [tool, '--count', '--below', '1e12', '--quiet']).stdout)
        ORACLE['count_3e9'] = int(checked(case, [tool, '--count', '--below', '3e9', '--quiet']).stdout)
        listing = checked(case, [tool, '--below', '999999999', '--quiet']).stdout
        ORACLE['hits'] = [tuple(int(x) for x in line.split(b'\t')) for line in listing.splitlines()]
        case.assertEqual(ORACLE['hits'], FIXTURE)
        case.assertEqual(len(ORACLE['all']), ORACLE['count'])
        ORACLE['all_below'] = lambda k: sum(1 for hit in ORACLE['all'] if hit[0] < k)
        case.assertEqual(ORACLE['all'][:len(FIXTURE)], FIXTURE)
    return ORACLE


# ---------------------------------------------------------------------------
# The consumers' answers
# ---------------------------------------------------------------------------

class Answers:
    """The lines a consumer printed: facts[key] and threads[i][key], each a
    list of what followed the key on its lines."""

    def __init__(self, output):
        self.facts = {}
        self.threads = {}
        for line in output.decode().splitlines():
            key, _, rest = line.partition(' ')
            if key == 'thread':
                index, key, rest = (rest.split(' ', 2) + [''])[:3]
                self.threads.setdefault(int(index), {}).setdefault(key, []).append(rest)
            else:
                self.facts.setdefault(key, []).append(rest)

    def one(self, key):
        lines = self.facts.get(key, [])
        if len(lines) != 1:
            raise AssertionError('%d lines of %s, not one' % (len(lines), key))
        return lines[0]

    def hits(self, key, where=None):
        lines = (where if where is not None else self.facts).get(key, [])
        return [tuple(int(w) for w in line.split()) for line in lines]


def check_cxx_answers(case, output, standard):
    """The lines consumer.cpp prints, against the fixture and torvane-range."""
    known = oracle(case)
    got = Answers(output)
    case.assertEqual(got.one('standard'), str(standard))
    case.assertEqual(got.one('version'), version())
    case.assertEqual(int(got.one('count')), 146436)
    case.assertEqual(int(got.one('count')), known['count'])
    case.assertEqual(got.one('first_nine'), '245681739')
    case.assertEqual(int(got.one('wide_count')), known['count'])
    case.assertEqual(got.one('wide_max'), str(2**128 - 1))
    case.assertEqual(got.one('first_nine_zero'), 'invalid_argument')
    case.assertEqual(got.one('first_nine_zero_as'), 'torvane::error')
    whole, taken = got.one('stopped').split()
    case.assertEqual(whole, 'false')
    case.assertTrue(1 <= int(taken) < known['count'], taken)
    case.assertEqual(got.hits('hit'), FIXTURE)
    case.assertEqual(got.hits('hit'), known['hits'])
    case.assertEqual(got.hits('range'), FIXTURE)
    case.assertEqual(sorted(got.threads), list(range(8)))
    for i, mine in sorted(got.threads.items()):
        case.assertEqual(mine.get('count'), [str(known['count'])], 'thread %d' % i)
        case.assertEqual(got.hits('hit', mine), FIXTURE, 'thread %d' % i)
        case.assertEqual(got.hits('digits', mine), FIXTURE, 'thread %d' % i)


# The K consumer.c asks first_nine and last_nine of, in its order.
C_FIRST_NINE_KS = [1, 2, 3, 39, 40, 41, 100, 4000, 12345, 329468]
C_LAST_NINE_KS = [0, 1, 2, 3, 40, 10**6, 1499999999, 1500000000, 1500000001, 10**12, 2**64 - 1]
# consumer.c's calls that must fail: each an argument error whose message
# names what was wrong.
C_ERRORS = {'first_nine_zero': 'first_nine', 'threads_count': '4294967295', 'threads_list': '4294967295',
            'threads_above_max': '1025', 'road': 'road', 'null': 'NULL', 'struct_size': 'struct_size',
            'iterator_null': 'NULL', 'wide_nth_zero': 'nth_hit', 'wide_first_nine_zero': 'first_nine',
            'wide_threads': '1025', 'wide_null': 'NULL', 'wide_iterator_null': 'NULL',
            'wide_part': 'count_part'}
# The texts consumer.c reads as torvane_u128 and those it must refuse.
C_U128_TEXTS = ['0', '1', '18446744073709551615', '18446744073709551616',
                '00340282366920938463463374607431768211455', '1267650600228229401496703205376']
C_U128_REFUSED = ['', '340282366920938463463374607431768211456', '12a', '-1', ' 1', '1e9', '2^64']
C_WIDE_DIGITS_KS = [2**64, 2**100, 2**128 - 1]


def check_c_wide_answers(case, got, known):
    """consumer.c's lines past 2^64: against Python's integers, its decimal
    digits (wide_oracles) and torvane-range's 64-bit counts."""
    case.assertEqual(got.facts.get('u128'), ['%s %d %d %d' % (t, int(t) % 2**64, int(t) >> 64, int(t))
                                             for t in C_U128_TEXTS])
    case.assertEqual(got.facts.get('u128_refused'), ["'%s' TORVANE_ERROR_ARGUMENT untouched" % t
                                                     for t in C_U128_REFUSED])
    case.assertEqual(got.one('u128_short'), "TORVANE_ERROR_ARGUMENT ''")
    case.assertEqual(int(got.one('wide_count')), known['count'])
    start, width = 2**100, 10**12
    tool = os.path.join(BUILD, 'torvane-range')

    def count64(r):
        return int(checked(case, [tool, '--ends', 'last', '--count', '--below', str(r), '--quiet']).stdout)
    case.assertEqual(int(got.one('wide_count_last')), wide_oracles.last_count(start, start + width, count64))
    count, *parts = (int(w) for w in got.one('wide_parts').split())
    case.assertEqual(sum(parts), count)
    case.assertEqual(count, int(checked(case, [tool, '--ends', 'first', '--count', '--below', str(2**100)]).stdout))
    # The listing of [2^100, 2^100 + 10^6), ends last: every K whose last nine
    # are an arrangement by the scan of F mod 10^9, and each one's first nine.
    listed = got.hits('wide_hit')
    scan = wide_oracles.last_scan(start, start + 10**6)
    case.assertEqual([k for k, _, _ in listed], [k for k, v in scan.items() if wide_oracles.pandigital(v)])
    for k, first9, last9 in listed:
        case.assertEqual((first9, last9), (wide_oracles.first_nine(k), scan[k]), k)
    case.assertGreater(len(listed), 100)
    case.assertEqual(got.one('wide_batches'), '%d %d ordered' % (len(listed), start + 10**6))
    case.assertEqual(got.one('wide_iterator'), '%d same' % len(listed))
    n, k, first9, last9 = (int(w) for w in got.one('wide_nth').split())
    case.assertEqual(n, 10)
    case.assertEqual((k, first9, last9), listed[n - 1])
    case.assertEqual(got.facts.get('wide_digits'), ['%d %d %d' % (k, wide_oracles.first_nine(k),
                                                                   wide_oracles.last_nine(k))
                                                    for k in C_WIDE_DIGITS_KS])



def check_c_answers(case, output):
    """The lines consumer.c prints, against the fixture, torvane-range and
    exact integers."""
    known = oracle(case)
    got = Answers(output)
    case.assertEqual(got.one('message_before'), '0')
    case.assertEqual(got.one('version'), version())
    case.assertEqual(got.one('header_version').split(), [version()] + [str(int(p)) for p in version().split('.')])
    case.assertEqual(int(got.one('count')), 146436)
    case.assertEqual(int(got.one('count')), known['count'])
    case.assertEqual(got.facts.get('count_road'), ['walk %d' % known['count_3e9'], 'lattice %d' % known['count_3e9']])
    # The documented number of candidates in every period.
    case.assertEqual(got.one('candidates'), '567168')
    case.assertEqual(got.facts.get('first_nine'), ['%d %d' % (k, exact_first_nine(k)) for k in C_FIRST_NINE_KS])
    case.assertIn('329468 245681739', got.facts['first_nine'])
    case.assertEqual(got.facts.get('last_nine'), ['%d %d' % (k, fibonacci(k, 10**9)) for k in C_LAST_NINE_KS])
    errors = {}
    for line in got.facts.get('error', []):
        what, status, message = (line.split(' ', 2) + [''])[:3]
        errors[what] = (status, message)
    case.assertEqual(sorted(errors), sorted(C_ERRORS))
    for what, word in C_ERRORS.items():
        status, message = errors[what]
        case.assertEqual(status, 'TORVANE_ERROR_ARGUMENT', what)
        case.assertIn(word, message, what)
    # Stopped by its take at the first batch with hits: those hits are the
    # first of the range, and fewer than all.
    status, taken = got.one('stopped').split()
    case.assertEqual(status, 'TORVANE_STOPPED')
    case.assertTrue(1 <= int(taken) < known['count'], taken)
    case.assertEqual(got.hits('stopped_hit'), known['all'][:int(taken)])
    case.assertEqual(got.hits('hit'), FIXTURE)
    case.assertEqual(got.hits('hit'), known['hits'])
    # The iterator: [1, 10^10) whole and the same as the listing; its end
    # told twice as the end; closed after 1,000 hits with no thread left; a
    # stop by its poll told as a stop, twice, never as the end.
    case.assertEqual(got.one('iterator'), '%d same' % known['all_below'](10**10))
    case.assertEqual(got.one('iterator_end'), '0 0')
    pulled, before, after = got.one('iterator_closed').split()
    case.assertEqual(pulled, '1000')
    case.assertGreater(int(before), 0)
    case.assertEqual(after, before)
    polls, status, again, message = got.one('iterator_stopped').split(' ', 3)
    case.assertEqual((polls, status, again), ('3', '-1', '-1'))
    case.assertIn('stopped', message)
    hits, reached, ordered = got.one('batches').split()
    case.assertEqual((int(hits), int(reached), ordered), (known['count_3e9'], 3 * 10**9, 'ordered'))
    case.assertEqual(sorted(got.threads), list(range(4)))
    for i, mine in sorted(got.threads.items()):
        # Each thread's message is its own: empty before its first failure,
        # then naming the threads it asked for.
        case.assertEqual(mine.get('message_before'), ['0'], 'thread %d' % i)
        case.assertEqual(mine.get('count'), [str(known['count'])], 'thread %d' % i)
        case.assertEqual(got.hits('hit', mine), FIXTURE, 'thread %d' % i)
        case.assertEqual(got.hits('digits', mine), FIXTURE, 'thread %d' % i)
        (error,) = mine.get('error', [''])
        case.assertRegex(error, r'^TORVANE_ERROR_ARGUMENT .*\b%d\b' % (2000 + i), 'thread %d' % i)
    check_c_wide_answers(case, got, known)


def check_consumer(case, kind, program, env=None):
    """Runs program, consumer.c (kind c) or consumer.cpp (cxx17, cxx20) as
    built, and checks its answers."""
    output = checked(case, [program], env=env).stdout
    if kind == 'c':
        check_c_answers(case, output)
    else:
        check_cxx_answers(case, output, CXX_STANDARDS[kind])


# ---------------------------------------------------------------------------
# Building the consumers
# ---------------------------------------------------------------------------

def cmake_consumers(case, prefix, build):
    """Builds tests/consumer with the CMake package under prefix; the
    programs' paths."""
    major_minor = '.'.join(version().split('.')[:2])
    flags = ' '.join(sanitize_flags())
    checked(case, ['cmake', '-S', CONSUMER, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release',
                   '-DCMAKE_PREFIX_PATH=' + prefix, '-DCMAKE_C_COMPILER=' + ARGS.cc,
                   '-DCMAKE_CXX_COMPILER=' + ARGS.cxx, '-DTORVANE_WANTED_VERSION=' + major_minor,
                   '-DCMAKE_C_FLAGS=' + flags, '-DCMAKE_CXX_FLAGS=' + flags, '-DCMAKE_EXE_LINKER_FLAGS=' + flags])
    checked(case, ['cmake', '--build', build])
    return [os.path.join(build, 'consumer_' + kind) for kind in ['c'] + list(CXX_STANDARDS)]


def pkg_config_env(pc_dir):
    env = dict(os.environ, PKG_CONFIG_PATH=pc_dir)
    env.pop('PKG_CONFIG_LIBDIR', None)
    return env


def pkg_config(case, pc_dir, *arguments):
    return checked(case, ['pkg-config', *arguments, 'torvane'], env=pkg_config_env(pc_dir)).stdout.decode().split()


def pkg_config_build(case, pc_dir, kind, out, static=False):
    """Builds the consumer kind (c, cxx17, cxx20) with pkg-config's flags for
    the torvane.pc in pc_dir, its warnings as errors. static: with
    `pkg-config --static` (Libs.private too) and a wholly static program as
    the README says (-static), or under the sanitizers, which cannot link so,
    with libtorvane.a alone."""
    cflags = pkg_config(case, pc_dir, '--cflags')
    libs = pkg_config(case, pc_dir, '--libs', *(['--static'] if static else []))
    link = ['-static'] if static and not ARGS.sanitize else []
    if kind == 'c':
        compiler, source, standard = ARGS.cc, 'consumer.c', '-std=c99'
    else:
        compiler, source, standard = ARGS.cxx, 'consumer.cpp', '-std=c++' + kind[len('cxx'):]
    checked(case, [compiler, standard, '-O1', *STRICT, *sanitize_flags(), *link, *cflags,
                   os.path.join(CONSUMER, source), '-o', out, *libs, '-pthread'])
    return out


def check_header_files(case, prefix):
    include = os.path.join(prefix, 'include')
    case.assertEqual(installed_files(include), HEADERS)


def check_package_files(case, libdir):
    for name in ['cmake/torvane/torvaneConfig.cmake', 'cmake/torvane/torvaneConfigVersion.cmake',
                 'cmake/torvane/torvaneTargets.cmake', 'pkgconfig/torvane.pc']:
        case.assertTrue(os.path.isfile(os.path.join(libdir, name)), name)


def check_pkg_config_file(case, prefix, pc_dir):
    """torvane.pc's version, and the prefix it finds from where it lies."""
    case.assertEqual(pkg_config(case, pc_dir, '--modversion'), [version()])
    (found,) = pkg_config(case, pc_dir, '--variable=prefix')
    case.assertEqual(os.path.realpath(found), os.path.realpath(prefix))


def run_bash(case, script):
    return checked(case, ['bash', '--norc', '--noprofile', '-c', script]).stdout.decode()


# Completion cases: the words of the command line so far (the last one being
# completed), as bash hands them over (= breaks words), and what must be
# offered (exactly, or at least these for the option list).
COMPLETIONS = [
    (['torvane-range', '--fo'], ['--format']),
    (['torvane-range', '--format', ''], ['bfile', 'report', 'tsv']),
    (['torvane-range', '--format', 'r'], ['report']),
    (['torvane-range', '--format', '='], ['bfile', 'report', 'tsv']),
    (['torvane-range', '--ends', ''], ['both', 'first', 'last']),
    (['torvane-range', '--ends', '=', 'f'], ['first']),
    (['torvane-range', '--nth', ''], []),
    (['torvane-range', '--format', '=', 't'], ['tsv']),
    (['torvane-range', '--method', ''], ['auto', 'lattice', 'walk']),
    (['torvane-range', '--method', 'l'], ['lattice']),
    (['torvane-range', '--count', '--method', '=', 'w'], ['walk']),
    (['torvane-range', '--threads', ''], []),
    (['torvane-range', '--from', '1'], []),
    (['torvane-range', '--shard', ''], []),
    (['torvane-range', '--output', 'hi'], ['hits.tsv', 'hits.tsv.old']),
    (['torvane-range', '--record', 'run'], ['run.rec']),
    (['torvane-range', '--q'], ['--quiet']),
    (['torvane-range', '--c'], ['--check', '--count']),
    (['torvane-range', '--re'], ['--record']),
    (['torvane-range', '--sh'], ['--shard']),
    (['torvane-range', '--ch'], ['--check']),
    (['torvane-range', '--me'], ['--merge', '--method']),
    (['torvane-range', '--check', 'hi'], ['hits.tsv', 'hits.tsv.old']),
    (['torvane-range', '--check', '=', 'run'], ['run.rec']),
    (['torvane-range', '--check', 'hits.tsv', '--record', 'run'], ['run.rec']),
    # --merge's records and folders come anywhere among the options.
    (['torvane-range', '--merge', 'run'], ['run.rec']),
    (['torvane-range', '--merge', 'run.rec', 'sh'], ['shards']),
    (['torvane-range', '--from', '1e14', '--merge', 'shards', '--below', '2e14', 'hi'], ['hits.tsv', 'hits.tsv.old']),
    (['torvane-range', '--merge', 'shards', '--o'], ['--output']),
    (['torvane-range', '--count', 'hi'], []),
    (['torvane-range', '--'], ['--below', '--check', '--count', '--ends', '--format', '--from', '--help', '--merge',
                               '--method', '--nth', '--output', '--quiet', '--record', '--shard', '--threads',
                               '--version']),
]


class InstalledTree(unittest.TestCase):
    """cmake --install of this build (libtorvane.so) into a temporary prefix,
    and what is built on it."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix='torvane-prefix-')
        cls.work = tempfile.mkdtemp(prefix='torvane-work-')
        prepared(['cmake', '--install', BUILD, '--prefix', cls.prefix])
        cls.libdir = os.path.join(cls.prefix, cache_value('CMAKE_INSTALL_LIBDIR') or 'lib')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_library_the_headers_and_the_package_files(self):
        so = soversion()
        libraries = sorted(name for name in os.listdir(self.libdir) if name.startswith('libtorvane'))
        # A shared build installs no libtorvane.a.
        self.assertEqual(libraries, sorted(['libtorvane.so', 'libtorvane.so.' + so, 'libtorvane.so.' + version()]))
        self.assertEqual(os.readlink(os.path.join(self.libdir, 'libtorvane.so')), 'libtorvane.so.' + so)
        self.assertEqual(os.readlink(os.path.join(self.libdir, 'libtorvane.so.' + so)), 'libtorvane.so.' + version())
        self.assertTrue(os.path.isfile(os.path.join(self.libdir, 'libtorvane.so.' + version())))
        check_package_files(self, self.libdir)
        check_header_files(self, self.prefix)
        for name in ['README.md', 'LICENSE']:
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, 'share', 'doc', 'torvane', name)), name)

    def test_the_shared_library_exports_only_the_interface(self):
        library = os.path.join(self.libdir, 'libtorvane.so')
        symbols = exported_symbols(self, library)
        ours = {name for _, name in symbols if 'torvane' in name}
        internals = sorted(name for name in ours
                           if re.search(r'torvane::(detail|api)::|anonymous namespace|HitRange::State', name))
        self.assertEqual(internals, [])
        self.assertEqual(ours, INTERFACE)
        # The interface's functions are the library's own code.
        for kind, name in sorted(symbols):
            if name in INTERFACE and not name.startswith(('vtable for', 'typeinfo')):
                self.assertEqual(kind, 'T', name)
        # Besides them only the standard library's templates, instantiated
        # here with vague linkage (weak or unique): typeinfo of its bases,
        # its inline functions and their static tables. (With link-time
        # optimisation the typeinfo of its bases and their tags come out as
        # plain data: the standard library's headers give them default
        # visibility.)
        others = sorted((kind, name) for kind, name in symbols if 'torvane' not in name and not (
            kind in 'VWu' and re.search(r'\b(std|__gnu_cxx)::', name)) and not (
            kind in 'DR' and re.match(r'(typeinfo( name)? for std::|std::\w+::_S_ti\(\)::__tag$)', name)))
        self.assertEqual(others, [])
        proc = checked(self, ['readelf', '-d', library])
        self.assertIn('Library soname: [libtorvane.so.%s]' % soversion(), proc.stdout.decode())
        self.assertTrue(any(n.startswith('libmpfr.so') for n in needed_libraries(self, library)))

    def test_programs_built_with_the_cmake_package(self):
        for program in cmake_consumers(self, self.prefix, os.path.join(self.work, 'cmake-consumer')):
            kind = os.path.basename(program)[len('consumer_'):]
            with self.subTest(kind):
                self.assertIn('libtorvane.so.' + soversion(), needed_libraries(self, program))
                # It finds the installed library by its run path.
                proc = checked(self, ['ldd', program])
                self.assertIn(os.path.join(self.libdir, 'libtorvane.so.' + soversion()), proc.stdout.decode())
                check_consumer(self, kind, program)

    def test_the_cmake_package_refuses_another_version(self):
        build = os.path.join(self.work, 'cmake-wrong-version')
        proc = run(['cmake', '-S', CONSUMER, '-B', build, '-G', 'Ninja', '-DCMAKE_PREFIX_PATH=' + self.prefix,
                    '-DCMAKE_C_COMPILER=' + ARGS.cc, '-DCMAKE_CXX_COMPILER=' + ARGS.cxx,
                    '-DTORVANE_WANTED_VERSION=99.0'])
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(b'compatible with requested version "99.0"', proc.stderr)
        self.assertIn(b'version: ' + version().encode(), proc.stderr)

    def test_programs_built_with_pkg_config(self):
        if not shutil.which('pkg-config'):
            missing(self, 'pkg-config')
        pc_dir = os.path.join(self.libdir, 'pkgconfig')
        check_pkg_config_file(self, self.prefix, pc_dir)
        # MPFR, GMP and the C++ run time come with libtorvane.so: a program
        # names them only to link libtorvane.a.
        libs = pkg_config(self, pc_dir, '--libs')
        self.assertIn('-ltorvane', libs)
        self.assertFalse({'-lmpfr', '-lgmp', '-lstdc++'} & set(libs), libs)
        libs = pkg_config(self, pc_dir, '--libs', '--static')
        for flag in ('-ltorvane', '-lmpfr', '-lgmp', '-lstdc++', '-lm'):
            self.assertIn(flag, libs)
        for kind in ['c'] + list(CXX_STANDARDS):
            with self.subTest(kind):
                program = pkg_config_build(self, pc_dir, kind, os.path.join(self.work, 'pc_' + kind))
                self.assertIn('libtorvane.so.' + soversion(), needed_libraries(self, program))
                check_consumer(self, kind, program, env=dict(os.environ, LD_LIBRARY_PATH=self.libdir))

    def test_the_python_module(self):
        if ARGS.python_state == 'sanitized':
            self.skipTest('the Python module is not built under the sanitizers')
        if ARGS.python_state == 'disabled':
            self.skipTest('the Python module is not built here (TORVANE_BUILD_PYTHON=OFF)')
        if ARGS.python_state != 'built':
            missing(self, 'pybind11 or Python 3\'s development files (pybind11-dev, python3-dev)')
        site = os.path.join(self.prefix, cache_value('TORVANE_PYTHON_INSTALL_DIR'))
        modules = glob.glob(os.path.join(site, 'torvane', '_torvane*.so'))
        self.assertEqual(len(modules), 1, os.listdir(site))
        # The module installed is the build's own, byte for byte (the build's
        # tests, label python, try all of it), so here what an install can
        # get wrong: the package's files and their import, its answers, its
        # arguments, its signatures and its errors.
        built = os.path.join(BUILD, 'python', 'torvane', os.path.basename(modules[0]))
        with open(built, 'rb') as a, open(modules[0], 'rb') as b:
            self.assertTrue(a.read() == b.read(), '%s is not %s' % (modules[0], built))
        env = dict(os.environ, PYTHONPATH=site)
        proc = run([ARGS.python, os.path.join(HERE, 'python_module_test.py'), site, version(),
                    'Answers', 'Arguments', 'Signatures', 'LibraryErrors', 'Threads'], env=env)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors='replace')[-6000:])
        self.assertIn(b'OK', proc.stderr)

    def man_page(self, name):
        page = os.path.join(self.prefix, 'share', 'man', 'man1', name + '.1')
        self.assertTrue(os.path.isfile(page), page)
        if not shutil.which('man'):
            missing(self, 'man (man-db)')
        proc = checked(self, ['man', '-l', page], env=dict(os.environ, LC_ALL='C', MANWIDTH='100', MANPAGER='cat', PAGER='cat'))
        text = proc.stdout.decode()
        self.assertGreater(len(text), 500)
        self.assertIn(name, text)
        self.assertIn(version(), text)
        for heading in ('NAME', 'SYNOPSIS', 'DESCRIPTION', 'EXIT STATUS', 'SEE ALSO'):
            self.assertRegex(text, r'(?m)^%s$' % heading)
        return text

    def test_the_manual_page_of_torvane(self):
        text = self.man_page('torvane')
        self.assertIn('torvane-range(1)', text)

    def test_the_manual_page_of_torvane_range(self):
        if ARGS.man_state != 'built':
            missing(self, 'help2man')
        text = self.man_page('torvane-range')
        # Made from --help: it names every option the program names.
        helped = checked(self, [os.path.join(BUILD, 'torvane-range'), '--help']).stdout.decode()
        options = set(re.findall(r'--[a-z]+', helped))
        self.assertGreater(len(options), 5)
        for option in sorted(options):
            self.assertIn(option, text)
        self.assertRegex(text, r'(?m)^SYNOPSIS\n\s+torvane-range\s+\[OPTION\]\.\.\.')

    def completion_file(self):
        path = os.path.join(self.prefix, 'share', 'bash-completion', 'completions', 'torvane-range')
        self.assertTrue(os.path.isfile(path), path)
        if not shutil.which('bash'):
            missing(self, 'bash')
        return path

    def test_the_bash_completion_is_registered(self):
        path = self.completion_file()
        out = run_bash(self, 'source "$1"; complete -p torvane-range'.replace('$1', path))
        self.assertEqual(out.strip(), 'complete -F _torvane_range torvane-range')

    def check_completions(self, setup):
        path = self.completion_file()
        files = os.path.join(self.work, 'completion-files')
        os.makedirs(files, exist_ok=True)
        for name in ('hits.tsv', 'hits.tsv.old', 'run.rec', 'other.txt'):
            open(os.path.join(files, name), 'w').close()
        os.makedirs(os.path.join(files, 'shards'), exist_ok=True)  # a folder of records, for --merge
        # The option list offered for '--' is every option --help names.
        helped = checked(self, [os.path.join(BUILD, 'torvane-range'), '--help']).stdout.decode()
        listed = [sorted(wanted) for words, wanted in COMPLETIONS if words == ['torvane-range', '--']]
        self.assertEqual(listed, [sorted(set(re.findall(r'--[a-z]+', helped)))])
        for words, wanted in COMPLETIONS:
            with self.subTest(words=words):
                line = ' '.join(words) if words[-1] else ' '.join(words[:-1]) + ' '
                line = line.replace(' = ', '=').replace(' =', '=')
                script = '%s\nsource %s\ncd %s\nCOMP_WORDS=(%s)\nCOMP_CWORD=%d\nCOMP_LINE=%s\nCOMP_POINT=%d\n' \
                         '_torvane_range torvane-range %s %s\nprintf "%%s\\n" "${COMPREPLY[@]}"\n' % (
                             setup, path, files, ' '.join("'%s'" % w for w in words), len(words) - 1,
                             "'%s'" % line, len(line), "'%s'" % words[-1], "'%s'" % words[-2])
                offered = sorted(w for w in run_bash(self, script).split('\n') if w)
                self.assertEqual(offered, sorted(wanted))

    def test_the_bash_completion_by_itself(self):
        self.check_completions('')

    def test_the_bash_completion_with_bash_completions_helpers(self):
        helpers = '/usr/share/bash-completion/bash_completion'
        if not os.path.isfile(helpers):
            missing(self, 'bash-completion')
        self.check_completions('source %s' % helpers)


class StaticTree(unittest.TestCase):
    """The source tree built with libtorvane.a (BUILD_SHARED_LIBS off),
    installed into a prefix of its own, and what is built on it. The build
    is the one --static-build names (tools/test's `package` preset, made
    once for the tests that need it), brought up to date here; or, without
    it, the tree built once more here by the same compilers. Under the
    sanitizers it is left to the unsanitized builds: the same library, the
    same files."""

    @classmethod
    def setUpClass(cls):
        if ARGS.sanitize and not ARGS.static_build:
            raise unittest.SkipTest('a static libtorvane.a is tried in the builds without the sanitizers')
        cls.work = tempfile.mkdtemp(prefix='torvane-static-')
        try:
            cls.prefix = os.path.join(cls.work, 'prefix')
            if ARGS.static_build:
                build = ARGS.static_build
                if cache_value('BUILD_SHARED_LIBS', build) != 'OFF':
                    raise RuntimeError('%s is not a build of the static library (BUILD_SHARED_LIBS)' % build)
            else:
                build = os.path.join(cls.work, 'build')
                prepared(['cmake', '-S', ARGS.source, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release',
                          '-DBUILD_SHARED_LIBS=OFF', '-DTORVANE_BUILD_TESTS=OFF', '-DTORVANE_BUILD_BENCH=OFF',
                          '-DTORVANE_BUILD_PYTHON=OFF', '-DCMAKE_C_COMPILER=' + ARGS.cc,
                          '-DCMAKE_CXX_COMPILER=' + ARGS.cxx])
            prepared(['cmake', '--build', build])
            prepared(['cmake', '--install', build, '--prefix', cls.prefix])
            cls.libdir = os.path.join(cls.prefix, cache_value('CMAKE_INSTALL_LIBDIR', build) or 'lib')
        except BaseException:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_library_the_headers_and_the_package_files(self):
        libraries = sorted(name for name in os.listdir(self.libdir) if name.startswith('libtorvane'))
        self.assertEqual(libraries, ['libtorvane.a'])
        check_package_files(self, self.libdir)
        check_header_files(self, self.prefix)

    def test_its_torvane_range_needs_no_libtorvane(self):
        tool = os.path.join(self.prefix, 'bin', 'torvane-range')
        self.assertFalse([n for n in needed_libraries(self, tool) if n.startswith('libtorvane')])
        proc = checked(self, [tool, '--count', '--below', '1e12'], env=dict(os.environ, LD_LIBRARY_PATH=''))
        self.assertEqual(int(proc.stdout), oracle(self)['count'])

    def test_programs_built_with_the_cmake_package(self):
        for program in cmake_consumers(self, self.prefix, os.path.join(self.work, 'cmake-consumer')):
            kind = os.path.basename(program)[len('consumer_'):]
            with self.subTest(kind):
                needed = needed_libraries(self, program)
                self.assertFalse([n for n in needed if n.startswith('libtorvane')], needed)
                check_consumer(self, kind, program, env=dict(os.environ, LD_LIBRARY_PATH=''))

    def test_programs_built_with_pkg_config(self):
        if not shutil.which('pkg-config'):
            missing(self, 'pkg-config')
        pc_dir = os.path.join(self.libdir, 'pkgconfig')
        check_pkg_config_file(self, self.prefix, pc_dir)
        # A static libtorvane.a needs its libraries in every link.
        libs = pkg_config(self, pc_dir, '--libs')
        for flag in ('-ltorvane', '-lmpfr', '-lgmp', '-lstdc++', '-lm'):
            self.assertIn(flag, libs)
        for kind in ['c'] + list(CXX_STANDARDS):
            with self.subTest(kind):
                program = pkg_config_build(self, pc_dir, kind, os.path.join(self.work, 'pc_' + kind), static=True)
                needed = needed_libraries(self, program)
                self.assertFalse([n for n in needed if n.startswith('libtorvane')], needed)
                if ARGS.sanitize:
                    self.assertTrue([n for n in needed if n.startswith('libmpfr')], needed)
                else:
                    self.assertEqual(needed, [])
                check_consumer(self, kind, program, env=dict(os.environ, LD_LIBRARY_PATH=''))


class Package(unittest.TestCase):
    """The .deb CPack makes of this build."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='torvane-package-')
        prepared(['cpack', '--config', os.path.join(BUILD, 'CPackConfig.cmake'), '-B', cls.work], cwd=BUILD)
        (cls.deb,) = glob.glob(os.path.join(cls.work, '*.deb'))
        cls.tree = os.path.join(cls.work, 'tree')
        prepared(['dpkg-deb', '-x', cls.deb, cls.tree])
        listing = prepared(['dpkg-deb', '-c', cls.deb])
        cls.contents = [line.split()[5] for line in listing.stdout.decode().splitlines()]
        cls.libdir = 'usr/' + (cache_value('CMAKE_INSTALL_LIBDIR') or 'lib')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def holds(self, pattern):
        return [name for name in self.contents if re.fullmatch(pattern, name)]

    def test_what_it_holds(self):
        lib = re.escape('./' + self.libdir + '/')
        wanted = [
            lib + r'libtorvane\.so', lib + re.escape('libtorvane.so.' + version()),
            lib + r'cmake/torvane/torvaneConfig\.cmake', lib + r'cmake/torvane/torvaneConfigVersion\.cmake',
            lib + r'cmake/torvane/torvaneTargets\.cmake', lib + r'pkgconfig/torvane\.pc',
            r'\./usr/share/man/man1/torvane\.1(\.gz)?',
            r'\./usr/share/bash-completion/completions/torvane-range',
            r'\./usr/share/doc/torvane/LICENSE', r'\./usr/bin/torvane', r'\./usr/bin/torvane-range',
        ]
        if ARGS.man_state == 'built':
            wanted.append(r'\./usr/share/man/man1/torvane-range\.1(\.gz)?')
        if ARGS.python_state == 'built':
            wanted.append(re.escape('./usr/' + cache_value('TORVANE_PYTHON_INSTALL_DIR') + '/') + r'torvane/_torvane\..*\.so')
        for pattern in wanted:
            self.assertTrue(self.holds(pattern), pattern)
        # It is made from the shared build: no libtorvane.a.
        self.assertEqual(self.holds(r'.*\.a'), [])
        self.assertEqual(sorted(self.holds(r'\./usr/include/.*[^/]')), ['./usr/include/' + h for h in HEADERS])
        if ARGS.man_state != 'built':
            missing(self, 'help2man (the package has no torvane-range.1)')
        if ARGS.python_state not in ('built', 'sanitized', 'disabled'):
            missing(self, 'pybind11 (the package has no Python module)')

    def test_its_control_fields(self):
        proc = checked(self, ['dpkg-deb', '-f', self.deb, 'Package', 'Version', 'Depends'])
        fields = proc.stdout.decode()
        self.assertIn('Package: torvane', fields)
        self.assertIn('Version: ' + version(), fields)
        self.assertIn('libmpfr6', fields)
        # libtorvane.so: its shlibs, and ldconfig run when it comes and goes.
        proc = checked(self, ['dpkg-deb', '-I', self.deb, 'shlibs'])
        self.assertEqual(proc.stdout.decode().split()[:2], ['libtorvane', soversion()])
        for script in ('postinst', 'postrm'):
            proc = checked(self, ['dpkg-deb', '-I', self.deb, script])
            self.assertIn('ldconfig', proc.stdout.decode())

    def test_its_programs_run(self):
        tool = os.path.join(self.tree, 'usr', 'bin', 'torvane-range')
        self.assertEqual(checked(self, [tool, '--count', '--below', '1e12']).stdout, b'146436\n')
        self.assertEqual(checked(self, [tool, '--version']).stdout.split(b'\n')[0],
                         b'torvane-range (Torvane) %s' % version().encode())
        proc = checked(self, [os.path.join(self.tree, 'usr', 'bin', 'torvane')], stdin=subprocess.DEVNULL)
        self.assertEqual(proc.stdout.count(b'Fk Found!'), 135)

    def test_its_library_builds_where_it_was_unpacked(self):
        # torvane.pc and the CMake files find their prefix from where they lie.
        if not shutil.which('pkg-config'):
            missing(self, 'pkg-config')
        libdir = os.path.join(self.tree, self.libdir)
        pc_dir = os.path.join(libdir, 'pkgconfig')
        check_pkg_config_file(self, os.path.join(self.tree, 'usr'), pc_dir)
        for kind in ('c', 'cxx20'):
            with self.subTest(kind):
                program = pkg_config_build(self, pc_dir, kind, os.path.join(self.work, 'pc_from_package_' + kind))
                check_consumer(self, kind, program, env=dict(os.environ, LD_LIBRARY_PATH=libdir))
        with open(os.path.join(libdir, 'cmake', 'torvane', 'torvaneTargets.cmake')) as targets:
            self.assertNotIn('/usr/local', targets.read())

    def test_its_python_module_imports(self):
        if ARGS.python_state != 'built':
            self.skipTest('no Python module in this build (%s)' % ARGS.python_state)
        site = os.path.join(self.tree, 'usr', cache_value('TORVANE_PYTHON_INSTALL_DIR'))
        proc = checked(self, [ARGS.python, '-c', 'import torvane; print(torvane.__file__); '
                              'print(torvane.count_hits(1, 10**12)); print(torvane.first_nine(329468))'],
                       env=dict(os.environ, PYTHONPATH=site))
        where, count, first9 = proc.stdout.decode().split()
        self.assertTrue(os.path.realpath(where).startswith(os.path.realpath(site)), where)
        self.assertEqual((count, first9), ('146436', '245681739'))


if __name__ == '__main__':
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('build')
    parser.add_argument('--python-state', required=True)
    parser.add_argument('--python', default='')
    parser.add_argument('--man-state', required=True)
    parser.add_argument('--cxx', required=True)
    parser.add_argument('--cc', default='')
    parser.add_argument('--source', default='')
    parser.add_argument('--sanitize', default='')
    parser.add_argument('--static-build', default='')
    ARGS, rest = parser.parse_known_args()
    BUILD = os.path.abspath(ARGS.build)
    PORTABLE_UINT128 = (cache_value('TORVANE_PORTABLE_UINT128') or 'OFF').upper() in ('ON', '1', 'TRUE', 'YES')
    INTERFACE = _interface()
    ARGS.cc = ARGS.cc or cache_value('CMAKE_C_COMPILER')
    ARGS.source = os.path.abspath(ARGS.source or cache_value('CMAKE_HOME_DIRECTORY'))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
