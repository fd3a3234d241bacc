#!/usr/bin/env python3
"""The builds of a distribution packager and of a host without dpkg, from a copy of the sources:

- `cmake -DBUILD_TESTING=OFF`, with GoogleTest, Google Benchmark and libvterm out of CMake's
  reach, configures and builds the program, with the warnings on and none of them an error;
- `make build` and `make install`, where dpkg-query, dpkg and apt-get fail, build and install
  the program (warnings as errors, as in every target of the Makefile) and never call apt-get;
  with a package missing, make build names it and stops, again without apt-get.

    python3 packager_build_test.py SOURCE_DIR

The copy is removed at the end.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reproducible_package_test import copy_sources, last_commit_date, run  # noqa: E402

JOBS = "4"


def compile_flags(build):
    with open(os.path.join(build, "compile_commands.json")) as database:
        return [entry["command"].split() for entry in json.load(database)]


def expect_flags(build, warnings_are_errors):
    commands = compile_flags(build)
    if not commands:
        sys.exit(f"{build}: no compile commands")
    for flags in commands:
        if "-Wall" not in flags or "-Wextra" not in flags:
            sys.exit(f"{build}: warnings off in {' '.join(flags)}")
        if ("-Werror" in flags) != warnings_are_errors:
            sys.exit(f"{build}: -Werror {'missing from' if warnings_are_errors else 'in'} "
                     f"{' '.join(flags)}")


def failing_tools(folder, log):
    """dpkg-query, dpkg, apt-get and apt that write their call into log and fail."""
    os.makedirs(folder)
    for tool in ("dpkg-query", "dpkg", "apt-get", "apt"):
        path = os.path.join(folder, tool)
        with open(path, "w") as script:
            script.write(f'#!/bin/sh\necho "{tool} $*" >> "{log}"\nexit 1\n')
        os.chmod(path, 0o755)


def expect_no_apt(calls, what):
    """The calls of the failing tools so far; none may be apt's."""
    called = open(calls).read().splitlines() if os.path.exists(calls) else []
    apt = [line for line in called if line.split()[0] in ("apt-get", "apt")]
    if apt:
        sys.exit(f"{what} called apt:\n" + "\n".join(apt))
    return called


def main():
    source = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="kestrelon-packager-")
    try:
        tree = os.path.join(work, "kestrelon")
        copy_sources(source, tree, last_commit_date(source))
        env = {k: v for k, v in os.environ.items()
               if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "CMAKE_GENERATOR")}

        # Only ALSA's module for pkg-config; CMake may not find the test packages.
        modules = os.path.join(work, "pkgconfig")
        os.makedirs(modules)
        alsa_dir = run(["pkg-config", "--variable=pcfiledir", "alsa"], work).strip()
        shutil.copy(os.path.join(alsa_dir, "alsa.pc"), modules)
        plain_env = dict(env, PKG_CONFIG_LIBDIR=modules)
        plain = os.path.join(work, "plain")
        run(["cmake", "-S", tree, "-B", plain, "-DBUILD_TESTING=OFF",
             "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
             "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON",
             "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"], work, plain_env)
        run(["cmake", "--build", plain, "-j", JOBS], work, plain_env)
        if not os.access(os.path.join(plain, "kestrelon"), os.X_OK):
            sys.exit("the plain build made no program")
        expect_flags(plain, warnings_are_errors=False)
        print("plain cmake -DBUILD_TESTING=OFF: built, warnings on, no -Werror")

        calls = os.path.join(work, "calls.log")
        failing_tools(os.path.join(work, "bin"), calls)
        shim_env = dict(env, PATH=os.path.join(work, "bin") + os.pathsep + env["PATH"])
        # With ALSA's headers out of sight as well, make build names the package and stops.
        missing = subprocess.run(["make", "build", "JOBS=" + JOBS], cwd=tree,
                                 env=dict(shim_env, PKG_CONFIG_LIBDIR=os.path.join(work, "none")),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        expect_no_apt(calls, "make build without ALSA's headers")
        if missing.returncode == 0 or "libasound2-dev" not in missing.stdout:
            sys.exit("make build without ALSA's headers did not name them:\n" + missing.stdout)
        stage = os.path.join(work, "stage")
        run(["make", "build", "JOBS=" + JOBS], tree, shim_env)
        run(["make", "install", "JOBS=" + JOBS, "PREFIX=/usr", "DESTDIR=" + stage], tree, shim_env)
        expect_flags(os.path.join(tree, "build"), warnings_are_errors=True)
        for name in ("usr/bin/kestrelon", "usr/share/man/man1/kestrelon.1",
                     "usr/share/doc/kestrelon/README.md", "usr/share/doc/kestrelon/copyright",
                     "usr/share/doc/kestrelon/changelog"):
            if not os.path.isfile(os.path.join(stage, name)):
                sys.exit(f"make install wrote no {name}")
        called = expect_no_apt(calls, "make build or make install")
        if not any(line.startswith("dpkg-query ") for line in called):
            sys.exit("dpkg-query was never asked: the failing tools were not in the way")
        print(f"make build and make install without dpkg: installed, {len(called)} dpkg calls "
              "failed, apt never called")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
