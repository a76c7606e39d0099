#!/usr/bin/env python3
"""What a user of the library installs and builds on: `cmake --install` into
a temporary prefix, then programs built against it with its CMake package
and with pkg-config (each linked to libtorvane.so and to libtorvane.a) and
run, the Python module imported and checked, the manual pages rendered, the
bash completion asked; and the .deb CPack makes: its contents, its programs
run, its library built on where it was unpacked.

    library_install_test.py BUILD_DIR --python-state STATE --python PYTHON
                            --man-state STATE --cxx COMPILER [--sanitize LIST]
                            [unittest arguments]

STATE says what the build made of the Python module (built, sanitized,
missing, disabled) and of torvane-range.1 (built, missing). Where pkg-config,
help2man, pybind11, man or bash-completion is missing, that part is skipped
with a note, except under CI=true, where it fails.
"""
import argparse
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

HERE = os.path.dirname(os.path.abspath(__file__))
CONSUMER = os.path.join(HERE, 'consumer')
CI = os.environ.get('CI') == 'true'
TIMEOUT = 600
ARGS = None
BUILD = None

# The functions torvane.hpp declares: all that libtorvane.so may export.
INTERFACE = {'torvane::count_hits', 'torvane::hits', 'torvane::for_each_hit', 'torvane::nth_hit', 'torvane::first_nine',
             'torvane::last_nine', 'torvane::version[abi:cxx11]'}


def cache_value(name):
    with open(os.path.join(BUILD, 'CMakeCache.txt')) as cache:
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


def checked(case, command, **kwargs):
    proc = run(command, **kwargs)
    case.assertEqual(proc.returncode, 0, '%s failed:\n%s\n%s' % (
        ' '.join(command), proc.stdout.decode(errors='replace')[-4000:], proc.stderr.decode(errors='replace')[-4000:]))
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


# What torvane-range says, as the oracle of the consumers' answers: found once.
ORACLE = {}


def oracle(case):
    if not ORACLE:
        tool = os.path.join(BUILD, 'torvane-range')
        count = checked(case, [tool, '--count', '--below', '1e12', '--quiet']).stdout
        listing = checked(case, [tool, '--below', '999999999', '--quiet']).stdout
        ORACLE['count'] = int(count)
        ORACLE['hits'] = [tuple(int(x) for x in line.split(b'\t')) for line in listing.splitlines()]
        case.assertEqual(ORACLE['hits'], FIXTURE)
    return ORACLE


def check_answers(case, output):
    """The lines consumer.cpp prints, against the fixture and torvane-range."""
    facts = {}
    hits = []
    threads = {}
    for line in output.decode().splitlines():
        words = line.split()
        if words[0] == 'hit':
            hits.append(tuple(int(w) for w in words[1:]))
        elif words[0] == 'thread':
            mine = threads.setdefault(int(words[1]), {'count': None, 'hit': [], 'digits': []})
            if words[2] == 'count':
                mine['count'] = int(words[3])
            else:
                mine[words[2]].append(tuple(int(w) for w in words[3:]))
        else:
            facts[words[0]] = words[1:]
    known = oracle(case)
    case.assertEqual(facts['version'], [version()])
    case.assertEqual(int(facts['count'][0]), 146436)
    case.assertEqual(int(facts['count'][0]), known['count'])
    case.assertEqual(facts['first_nine'], ['245681739'])
    case.assertEqual(facts['first_nine_zero'], ['invalid_argument'])
    case.assertEqual(facts['stopped'][0], 'false')
    case.assertTrue(1 <= int(facts['stopped'][1]) <= 135, facts['stopped'])
    case.assertEqual(hits, FIXTURE)
    case.assertEqual(hits, known['hits'])
    case.assertEqual(sorted(threads), list(range(8)))
    for i, mine in sorted(threads.items()):
        case.assertEqual(mine['count'], known['count'], 'thread %d' % i)
        case.assertEqual(mine['hit'], FIXTURE, 'thread %d' % i)
        case.assertEqual(mine['digits'], FIXTURE, 'thread %d' % i)


def pkg_config_build(case, pc_dir, out, static=False):
    """Builds consumer.cpp with pkg-config's flags for the torvane.pc in
    pc_dir. static: with `pkg-config --static` (Libs.private too), a wholly
    static program as the README says (-static), or under the sanitizers,
    which cannot link so, libtorvane.a alone."""
    env = dict(os.environ, PKG_CONFIG_PATH=pc_dir)
    env.pop('PKG_CONFIG_LIBDIR', None)
    cflags = checked(case, ['pkg-config', '--cflags', 'torvane'], env=env).stdout.decode().split()
    libs = checked(case, ['pkg-config', '--libs'] + (['--static'] if static else []) + ['torvane'],
                   env=env).stdout.decode().split()
    link = []
    if static and ARGS.sanitize:
        # -ltorvane would take libtorvane.so where both lie side by side.
        case.assertIn('-ltorvane', libs)
        libs = sum((['-Wl,-Bstatic', '-ltorvane', '-Wl,-Bdynamic'] if flag == '-ltorvane' else [flag]
                    for flag in libs), [])
    elif static:
        link = ['-static']
    checked(case, [ARGS.cxx, '-std=c++20', '-O1', *sanitize_flags(), *link, *cflags,
                   os.path.join(CONSUMER, 'consumer.cpp'), '-o', out, *libs, '-pthread'], env=env)
    return env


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
    (['torvane-range', '--c'], ['--count']),
    (['torvane-range', '--re'], ['--record']),
    (['torvane-range', '--sh'], ['--shard']),
    (['torvane-range', '--'], ['--below', '--count', '--ends', '--format', '--from', '--help', '--method', '--nth',
                               '--output', '--quiet', '--record', '--shard', '--threads', '--version']),
]


class InstalledTree(unittest.TestCase):
    """cmake --install into a temporary prefix, and what is built on it."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix='torvane-prefix-')
        cls.work = tempfile.mkdtemp(prefix='torvane-work-')
        subprocess.run(['cmake', '--install', BUILD, '--prefix', cls.prefix], check=True, capture_output=True,
                       timeout=TIMEOUT)
        cls.libdir = os.path.join(cls.prefix, cache_value('CMAKE_INSTALL_LIBDIR') or 'lib')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_library_the_header_and_the_package_files(self):
        so = soversion()
        for name in ['libtorvane.so', 'libtorvane.so.' + so, 'libtorvane.so.' + version(), 'libtorvane.a',
                     'cmake/torvane/torvaneConfig.cmake', 'cmake/torvane/torvaneConfigVersion.cmake',
                     'cmake/torvane/torvaneTargets.cmake', 'pkgconfig/torvane.pc']:
            self.assertTrue(os.path.isfile(os.path.join(self.libdir, name)), name)
        self.assertEqual(os.readlink(os.path.join(self.libdir, 'libtorvane.so')), 'libtorvane.so.' + so)
        headers = [os.path.relpath(os.path.join(d, f), os.path.join(self.prefix, 'include'))
                   for d, _, files in os.walk(os.path.join(self.prefix, 'include')) for f in files]
        self.assertEqual(sorted(headers), ['torvane/hit.hpp', 'torvane/torvane.hpp'])
        for name in ['README.md', 'LICENSE']:
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, 'share', 'doc', 'torvane', name)), name)

    def test_the_shared_library_exports_only_the_interface(self):
        library = os.path.join(self.libdir, 'libtorvane.so')
        proc = checked(self, ['nm', '-DC', '--defined-only', library])
        functions = set()
        for line in proc.stdout.decode().splitlines():
            _, kind, name = line.split(' ', 2)
            if kind == 'T':
                functions.add(name.split('(')[0])
        self.assertEqual(functions, INTERFACE)
        proc = checked(self, ['readelf', '-d', library])
        self.assertIn('Library soname: [libtorvane.so.%s]' % soversion(), proc.stdout.decode())
        self.assertTrue(any(n.startswith('libmpfr.so') for n in needed_libraries(self, library)))

    def test_programs_built_with_the_cmake_package(self):
        build = os.path.join(self.work, 'cmake-consumer')
        major_minor = '.'.join(version().split('.')[:2])
        flags = ' '.join(sanitize_flags())
        checked(self, ['cmake', '-S', CONSUMER, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release',
                       '-DCMAKE_PREFIX_PATH=' + self.prefix, '-DCMAKE_CXX_COMPILER=' + ARGS.cxx,
                       '-DTORVANE_WANTED_VERSION=' + major_minor, '-DCMAKE_CXX_FLAGS=' + flags,
                       '-DCMAKE_EXE_LINKER_FLAGS=' + flags])
        checked(self, ['cmake', '--build', build])
        shared = os.path.join(build, 'consumer_shared')
        static = os.path.join(build, 'consumer_static')
        self.assertIn('libtorvane.so.' + soversion(), needed_libraries(self, shared))
        self.assertFalse([n for n in needed_libraries(self, static) if n.startswith('libtorvane')])
        # The shared one finds the installed library by its run path.
        proc = checked(self, ['ldd', shared])
        self.assertIn(os.path.join(self.libdir, 'libtorvane.so.' + soversion()), proc.stdout.decode())
        for program in (shared, static):
            with self.subTest(os.path.basename(program)):
                check_answers(self, checked(self, [program]).stdout)

    def test_the_cmake_package_refuses_another_version(self):
        build = os.path.join(self.work, 'cmake-wrong-version')
        proc = run(['cmake', '-S', CONSUMER, '-B', build, '-G', 'Ninja', '-DCMAKE_PREFIX_PATH=' + self.prefix,
                    '-DCMAKE_CXX_COMPILER=' + ARGS.cxx, '-DTORVANE_WANTED_VERSION=99.0'])
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(b'compatible with requested version "99.0"', proc.stderr)
        self.assertIn(b'version: ' + version().encode(), proc.stderr)

    def test_programs_built_with_pkg_config(self):
        if not shutil.which('pkg-config'):
            missing(self, 'pkg-config')
        pc_dir = os.path.join(self.libdir, 'pkgconfig')
        env = dict(os.environ, PKG_CONFIG_PATH=pc_dir)
        proc = checked(self, ['pkg-config', '--modversion', 'torvane'], env=env)
        self.assertEqual(proc.stdout.decode().strip(), version())
        proc = checked(self, ['pkg-config', '--variable=prefix', 'torvane'], env=env)
        self.assertEqual(os.path.realpath(proc.stdout.decode().strip()), os.path.realpath(self.prefix))
        proc = checked(self, ['pkg-config', '--libs', '--static', 'torvane'], env=env)
        for flag in ('-ltorvane', '-lmpfr', '-lgmp'):
            self.assertIn(flag, proc.stdout.decode().split())

        shared = os.path.join(self.work, 'pc_shared')
        pkg_config_build(self, pc_dir, shared)
        self.assertIn('libtorvane.so.' + soversion(), needed_libraries(self, shared))
        proc = checked(self, [shared], env=dict(os.environ, LD_LIBRARY_PATH=self.libdir))
        check_answers(self, proc.stdout)

        static = os.path.join(self.work, 'pc_static')
        pkg_config_build(self, pc_dir, static, static=True)
        needed = needed_libraries(self, static)
        self.assertFalse([n for n in needed if n.startswith('libtorvane')], needed)
        if ARGS.sanitize:
            self.assertTrue([n for n in needed if n.startswith('libmpfr')], needed)
        else:
            self.assertEqual(needed, [])
        check_answers(self, checked(self, [static], env=dict(os.environ, LD_LIBRARY_PATH='')).stdout)

    def test_the_python_module(self):
        if ARGS.python_state == 'sanitized':
            self.skipTest('the Python module is not built under the sanitizers')
        if ARGS.python_state == 'disabled':
            self.skipTest('the Python module is not built here (TORVANE_BUILD_PYTHON=OFF)')
        if ARGS.python_state != 'built':
            missing(self, 'pybind11 or Python 3\'s development files (pybind11-dev, python3-dev)')
        site = os.path.join(self.prefix, cache_value('TORVANE_PYTHON_INSTALL_DIR'))
        modules = glob.glob(os.path.join(site, 'torvane*.so'))
        self.assertEqual(len(modules), 1, os.listdir(site))
        env = dict(os.environ, PYTHONPATH=site)
        proc = run([ARGS.python, os.path.join(HERE, 'python_module_test.py'), site, version()], env=env)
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


class Package(unittest.TestCase):
    """The .deb CPack makes."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='torvane-package-')
        subprocess.run(['cpack', '--config', os.path.join(BUILD, 'CPackConfig.cmake'), '-B', cls.work],
                       check=True, capture_output=True, timeout=TIMEOUT, cwd=BUILD)
        (cls.deb,) = glob.glob(os.path.join(cls.work, '*.deb'))
        cls.tree = os.path.join(cls.work, 'tree')
        subprocess.run(['dpkg-deb', '-x', cls.deb, cls.tree], check=True, timeout=TIMEOUT)
        listing = subprocess.run(['dpkg-deb', '-c', cls.deb], check=True, capture_output=True, timeout=TIMEOUT)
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
            lib + r'libtorvane\.so', lib + re.escape('libtorvane.so.' + version()), lib + r'libtorvane\.a',
            r'\./usr/include/torvane/torvane\.hpp',
            lib + r'cmake/torvane/torvaneConfig\.cmake', lib + r'cmake/torvane/torvaneConfigVersion\.cmake',
            lib + r'cmake/torvane/torvaneTargets\.cmake', lib + r'pkgconfig/torvane\.pc',
            r'\./usr/share/man/man1/torvane\.1(\.gz)?',
            r'\./usr/share/bash-completion/completions/torvane-range',
            r'\./usr/share/doc/torvane/LICENSE', r'\./usr/bin/torvane', r'\./usr/bin/torvane-range',
        ]
        if ARGS.man_state == 'built':
            wanted.append(r'\./usr/share/man/man1/torvane-range\.1(\.gz)?')
        if ARGS.python_state == 'built':
            wanted.append(re.escape('./usr/' + cache_value('TORVANE_PYTHON_INSTALL_DIR') + '/') + r'torvane\..*\.so')
        for pattern in wanted:
            self.assertTrue(self.holds(pattern), pattern)
        self.assertEqual(self.holds(r'\./usr/include/.*\.h(pp)?'),
                         ['./usr/include/torvane/hit.hpp', './usr/include/torvane/torvane.hpp'])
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
        program = os.path.join(self.work, 'pc_from_package')
        pkg_config_build(self, os.path.join(libdir, 'pkgconfig'), program)
        check_answers(self, checked(self, [program], env=dict(os.environ, LD_LIBRARY_PATH=libdir)).stdout)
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
    parser.add_argument('--sanitize', default='')
    ARGS, rest = parser.parse_known_args()
    BUILD = os.path.abspath(ARGS.build)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
