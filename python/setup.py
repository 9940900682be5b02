"""Builds the package with the project's CMake build, so that the module is
compiled exactly as `make python` compiles it: the extension is the CMake
target brisvel_python, configured for the interpreter that runs this
build. Needs the project's source tree around this folder, CMake and a C++
compiler; nothing is downloaded (pip install --no-build-isolation)."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (PROJECT / "CMakeLists.txt").exists():
            raise RuntimeError(
                f"the brisvel source tree is not around {HERE}: build from a "
                "checkout of the project")
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run([
            "cmake", "-S", str(PROJECT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release", "-DBRISVEL_TESTS=OFF",
            f"-DBRISVEL_PYTHON_EXECUTABLE={sys.executable}"
        ], check=True)
        subprocess.run([
            "cmake", "--build", str(build), "--target", "brisvel_python",
            f"-j{os.cpu_count() or 1}"
        ], check=True)
        built = next((build / "python" / "brisvel").glob("_core*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=(PROJECT / "VERSION").read_text().strip(),
    packages=["brisvel"],
    ext_modules=[Extension("brisvel._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
