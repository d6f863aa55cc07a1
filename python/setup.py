"""Build of the sdcfilter package: the extension and the filter come from CMake.

The project's CMake build (one folder up) makes three shared objects: the
extension module sdcfilter._core, the filter libsdcfilter.so that it loads at
run time, and libsdcplatform.so, which both use. They are put side by side in
the package; each finds the others through $ORIGIN, so the installed package
does not depend on the build folder.

The CMake build folder is ../build/python-ext, setuptools' ../build/python-setuptools (SDCFILTER_CMAKE_BUILD_DIR
overrides it); JOBS sets the build's parallelism (default 4). Nothing is
fetched: CMake, a C++17 compiler, pybind11, libgsf and Python's headers come
from the system (scripts/deps installs them on Debian).
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent
# The filter is loaded by this name; the platform library is needed by the
# filter and the module under its soname (libsdcplatform.so, or with a major
# version: libsdcplatform.so.1), so every such name is shipped.
FILTER = "libsdcfilter.so"
PLATFORM = re.compile(r"libsdcplatform\.so(\.[0-9]+)?$")


def libraries(build_dir):
    names = [FILTER] + sorted(p.name for p in build_dir.iterdir() if PLATFORM.match(p.name))
    if len(names) < 2:
        sys.exit(f"sdcfilter: libsdcplatform.so is not in {build_dir}")
    return names


class CMakeBuild(build_ext):
    """Builds the CMake target sdcfilter_python_parts and copies its outputs."""

    def build_extension(self, ext):
        if not (PROJECT / "CMakeLists.txt").is_file():
            sys.exit("sdcfilter: build from the project's source tree (python/ inside it)")
        build_dir = Path(os.environ.get("SDCFILTER_CMAKE_BUILD_DIR", PROJECT / "build" / "python-ext"))
        build_dir.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("JOBS", "4")
        configure = [
            "cmake", "-S", str(PROJECT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DSDC_PYTHON=ON", "-DSDC_TESTS=OFF", "-DSDC_HOST=ON",
            "-DCMAKE_BUILD_RPATH_USE_ORIGIN=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DPYTHON_EXECUTABLE={sys.executable}",
        ]
        subprocess.check_call(configure)
        subprocess.check_call(["cmake", "--build", str(build_dir), "-j", jobs,
                               "--target", "sdcfilter_python_parts"])

        module = Path(self.get_ext_fullpath(ext.name))
        module.parent.mkdir(parents=True, exist_ok=True)
        built = sorted(build_dir.glob("_core*.so"))
        if len(built) != 1:
            sys.exit(f"sdcfilter: expected one _core module in {build_dir}, found {len(built)}")
        shutil.copyfile(built[0], module)
        self._libraries = []
        for name in libraries(build_dir):  # copyfile follows a symbolic link to the file
            shutil.copyfile(build_dir / name, module.parent / name)
            self._libraries.append(str(module.parent / name))

    def get_outputs(self):
        return super().get_outputs() + getattr(self, "_libraries", [])


# setuptools' own work files go to the project's build folder too, not into python/.
WORK = PROJECT / "build" / "python-setuptools"
(WORK / "egg").mkdir(parents=True, exist_ok=True)

def project_version():
    text = (PROJECT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(sdcfilter\s+VERSION\s+([0-9.]+)", text)
    if not found:
        sys.exit("sdcfilter: no project version in CMakeLists.txt")
    return found.group(1)


setup(
    version=project_version(),
    ext_modules=[Extension("sdcfilter._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(WORK)}, "egg_info": {"egg_base": str(WORK / "egg")}},
)
