"""The build of the Python package torvane for pip (pyproject.toml): the
package's Python files come from python/torvane, the extension
torvane._torvane from the project's own CMake build (python/CMakeLists.txt),
configured for the Python that runs this, without the tests and
benchmarks, in setuptools' build directory."""
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

# pip builds a wheel: setuptools before 70.1 needs the package wheel for
# that, and without it says only "invalid command 'bdist_wheel'".
if 'bdist_wheel' in sys.argv or 'dist_info' in sys.argv:
    try:
        import wheel  # noqa: F401
    except ImportError:
        try:
            from setuptools.command import bdist_wheel  # noqa: F401 - setuptools 70.1 and later
        except ImportError:
            sys.exit('torvane: building the package for %s needs the Python package wheel: '
                     '%s -m pip install wheel (Debian\'s own python3: apt-get install python3-wheel), '
                     'then pip install --no-build-isolation . again' % (sys.executable, sys.executable))

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, 'CMakeLists.txt')) as f:
        return re.search(r'project\(torvane VERSION ([0-9.]+)', f.read()).group(1)


class CMakeBuild(build_ext):
    """Builds the extension with CMake and puts it where setuptools wants it."""

    def build_extension(self, ext):
        build = os.path.join(os.path.abspath(self.build_temp), 'cmake')
        configure = ['cmake', '-S', HERE, '-B', build, '-DCMAKE_BUILD_TYPE=Release', '-DTORVANE_BUILD_TESTS=OFF',
                     '-DTORVANE_BUILD_BENCH=OFF', '-DTORVANE_BUILD_PYTHON=ON',
                     '-DPython3_EXECUTABLE=' + sys.executable]
        if shutil.which('ninja') and not os.path.exists(os.path.join(build, 'CMakeCache.txt')):
            configure += ['-G', 'Ninja']
        # More settings for the build, as a shell would split them
        # (TORVANE_CMAKE_ARGS="-DCMAKE_CXX_COMPILER=clang++").
        configure += shlex.split(os.environ.get('TORVANE_CMAKE_ARGS', ''))
        subprocess.check_call(configure)
        package = os.path.join(build, 'python', 'torvane')
        if not os.path.exists(os.path.join(package, '__init__.py')):
            sys.exit('torvane: CMake did not configure the Python extension (see its messages above; Debian: '
                     'pybind11-dev python3-dev libgmp-dev libmpfr-dev)')
        command = ['cmake', '--build', build, '--target', 'torvane_python']
        if self.parallel:
            command += ['--parallel', str(self.parallel)]
        subprocess.check_call(command)
        built = os.path.join(package, '_torvane' + sysconfig.get_config_var('EXT_SUFFIX'))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension('torvane._torvane', sources=[])],
    cmdclass={'build_ext': CMakeBuild},
)
