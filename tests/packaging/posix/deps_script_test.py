#!/usr/bin/env python3
"""tools/deps.sh on systems it is not running on: a fake root with an os-release, and on the
PATH nothing but stand-ins for the package tools (dpkg-query, apt-cache, apt-get, id, and the
other distributions' managers), which log each call and know the names a case gives them.

    python3 deps_script_test.py SOURCE_DIR

One table of cases: each checks what deps.sh check installs, which names it asks about, what
it names as missing, its status, and on a system it does not know, that it calls nothing.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Needs that every known distribution calls by the same name.
COMMON = """g++ cmake ninja-build make pkg-config libasound2-dev g++-mingw-w64-x86-64-posix dpkg-dev
file python3 libgtest-dev libgmock-dev googletest libbenchmark-dev libvterm-dev tmux cppcheck
lintian mandoc groff-base wine wine64 qemu-system-x86 busybox-static cpio""".split()


def llvm(version):
    return [f"clang-{version}", f"libc++-{version}-dev", f"libc++abi-{version}-dev",
            f"clang-format-{version}", f"clang-tidy-{version}"]


# os-release, the stand-ins' package lists (every name but those absent; of the versioned LLVM
# names only those of the versions given, and "provided" ones that apt-cache pkgnames lists but
# that no package is), dpkg's installed packages ("*": all it is asked about), names whose
# install fails, the user.
# Then what must happen: status; names installed (or none, and no apt-get call); names never
# asked about (by any tool); names not installed; names named as missing with what they are for; names in the printed apt-get
# line.
CASES = [
    dict(name="Debian 12", os_release='ID=debian\nVERSION_ID="12"\n',
         llvm=[13, 14, 15, 16], installed=["g++", "cmake"], status=0,
         expect=["linux-image-amd64", "libclang-rt-14-dev"] + llvm(14),
         never=["linux-image-generic", "libclang-common-14-dev"],
         not_installed=["clang-16", "g++", "cmake"]),
    dict(name="Debian 12 with everything installed", os_release='ID=debian\nVERSION_ID="12"\n',
         llvm=[14], installed=["*"], status=0, nothing_installed=True),
    dict(name="Debian 13, without LLVM 14", os_release='ID=debian\nVERSION_ID="13"\n',
         llvm=[9, 17, 19], provided=["clang-22"], status=0,
         expect=["linux-image-amd64", "libclang-rt-19-dev"] + llvm(19),
         never=["linux-image-generic"], not_installed=["clang-14", "clang-9", "clang-17"]),
    dict(name="Ubuntu 22.04", os_release='ID=ubuntu\nID_LIKE=debian\nVERSION_ID="22.04"\n',
         absent=["linux-image-amd64", "libclang-rt-14-dev"], llvm=[11, 12, 13, 14, 15],
         status=0, expect=["linux-image-generic", "libclang-common-14-dev"] + llvm(14),
         never=["linux-image-amd64", "libclang-rt-14-dev"], not_installed=["clang-15"]),
    dict(name="Ubuntu 24.04 without tmux, wine failing to install",
         os_release='ID=ubuntu\nID_LIKE=debian\nVERSION_ID="24.04"\n',
         absent=["linux-image-amd64", "tmux"], llvm=[14, 15, 16, 17, 18], broken=["wine"],
         status=1, expect=["linux-image-generic", "libclang-rt-14-dev", "wine64"] + llvm(14),
         never=["linux-image-amd64", "libclang-common-14-dev"], not_installed=["clang-18"],
         named=["tmux", "wine"]),
    dict(name="Linux Mint 21.3, built on Ubuntu 22.04",
         os_release='ID=linuxmint\nID_LIKE="ubuntu debian"\nVERSION_ID="21.3"\n'
                    'UBUNTU_CODENAME=jammy\n',
         absent=["linux-image-amd64", "libclang-rt-14-dev"], llvm=[14, 15], status=0,
         expect=["linux-image-generic", "libclang-common-14-dev"],
         never=["linux-image-amd64", "libclang-rt-14-dev"]),
    dict(name="Ubuntu 24.04 as a user", os_release='ID=ubuntu\nVERSION_ID="24.04"\n',
         absent=["linux-image-amd64", "busybox-static"], llvm=[14, 18], uid=1000, status=1,
         never=["linux-image-amd64"], named=["busybox-static"],
         command_line=["linux-image-generic", "clang-14", "cpio"]),
    dict(name="an unknown system", os_release='ID=nimbus\nPRETTY_NAME="Nimbus 3"\n',
         status=1, calls_nothing=True),
    dict(name="Ubuntu 20.04, older than any known", os_release='ID=ubuntu\nVERSION_ID="20.04"\n',
         status=1, calls_nothing=True),
    dict(name="Pop!_OS built on Ubuntu 20.04, not taken for Debian",
         os_release='ID=pop\nID_LIKE="ubuntu debian"\nVERSION_ID="20.04"\nUBUNTU_CODENAME=focal\n',
         status=1, calls_nothing=True),
]

STUB = r'''#!{python}
import json, os, re, sys
tool = os.path.basename(sys.argv[0])
args = sys.argv[1:]
config = json.load(open(os.environ["DEPS_STUB"]))
with open(config["log"], "a") as log:
    log.write(json.dumps([tool] + args) + "\n")
names = [a for a in args if not a.startswith("-")]
def listed(name):
    if name in config["absent"]:
        return False
    m = re.match(r"(clang|clang-format|clang-tidy|libc\+\+|libc\+\+abi|libclang-rt|"
                 r"libclang-common)-([0-9]+)(-dev)?$", name)
    return not m or int(m.group(2)) in config["llvm"]
installed = set(config["installed"])
if "*" in installed:
    installed = set(names)
if os.path.exists(config["state"]):
    installed |= set(open(config["state"]).read().split())
if tool == "id":
    print(config["uid"])
elif tool == "dpkg-query":
    for name in names[1:] if names and names[0] == "-W" else names:
        if name in installed:
            print(name + " install ok installed")
    sys.exit(0 if all(n in installed for n in names) else 1)
elif tool == "apt-cache" and names[:1] == ["show"]:
    missing = [n for n in names[1:] if not listed(n)]
    for name in names[1:]:
        if listed(name):
            print(f"Package: {{name}}\nVersion: 1.0\n")
    for name in missing:
        print(f"E: No packages found for {{name}}", file=sys.stderr)
    sys.exit(100 if missing else 0)
elif tool == "apt-cache" and names[:1] == ["pkgnames"]:
    prefix = names[1] if len(names) > 1 else ""
    every = [f"clang-{{v}}" for v in config["llvm"]] + config["provided"]
    print("\n".join(n for n in every if n.startswith(prefix)))
elif tool == "apt-get" and names[:1] == ["update"]:
    pass
elif tool == "apt-get" and names[:1] == ["install"]:
    wanted = names[1:]
    if any(not listed(n) or n in config["broken"] for n in wanted):
        print("E: unable to install", file=sys.stderr)
        sys.exit(100)
    with open(config["state"], "a") as state:
        state.write("\n".join(wanted) + "\n")
else:
    sys.exit(1)
'''

# Every package tool a stand-in takes the place of; deps.sh may call some of them only on the
# distributions it knows.
TOOLS = ["id", "dpkg-query", "dpkg", "apt-cache", "apt-get", "apt", "dnf", "yum", "zypper",
         "pacman", "apk", "emerge", "xbps-install", "brew", "port", "pkg", "rpm", "nix-env"]


def run_case(deps, work, case):
    folder = os.path.join(work, re.sub(r"[^A-Za-z0-9]+", "-", case["name"]))
    root, stubs = os.path.join(folder, "root"), os.path.join(folder, "bin")
    os.makedirs(os.path.join(root, "etc"))
    os.makedirs(stubs)
    with open(os.path.join(root, "etc", "os-release"), "w") as release:
        release.write(case["os_release"])
    config = dict(log=os.path.join(folder, "calls.log"), state=os.path.join(folder, "state"),
                  absent=case.get("absent", []), llvm=case.get("llvm", []),
                  provided=case.get("provided", []), installed=case.get("installed", []),
                  broken=case.get("broken", []), uid=case.get("uid", 0))
    with open(os.path.join(folder, "stub.json"), "w") as out:
        json.dump(config, out)
    stub = os.path.join(folder, "stub.py")
    with open(stub, "w") as out:
        out.write(STUB.format(python=sys.executable))
    os.chmod(stub, 0o755)
    for tool in TOOLS:
        os.symlink(stub, os.path.join(stubs, tool))

    env = {"PATH": stubs, "DEPS_ROOT": root, "DEPS_STUB": os.path.join(folder, "stub.json")}
    result = subprocess.run([shutil.which("bash"), deps, "check"], env=env, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    calls = []
    if os.path.exists(config["log"]):
        calls = [json.loads(line) for line in open(config["log"])]
    installed = set(open(config["state"]).read().split()) if os.path.exists(config["state"]) \
        else set()
    asked = {arg for call in calls for arg in call[1:] if not arg.startswith("-")}

    faults = []
    if result.returncode != case["status"]:
        faults.append(f"status {result.returncode}, not {case['status']}")
    if case.get("calls_nothing"):
        if calls:
            faults.append(f"called {[' '.join(c) for c in calls]}")
        for words in ("pkg-config module alsa", "command cmake", "command qemu-system-x86_64",
                      "pkg-config module vterm", "a Linux kernel"):
            if words not in result.stdout:
                faults.append(f"does not say \"{words}\"")
    if case.get("nothing_installed"):
        if any(call[0] == "apt-get" for call in calls) or installed:
            faults.append("called apt-get with nothing missing")
    elif config["uid"] == 0 and not case.get("calls_nothing"):
        # A name the lists lack, or one that fails, leaves the rest installed.
        rest = set(COMMON) - set(config["absent"]) - set(config["installed"]) - \
            set(config["broken"])
        if not rest <= installed:
            faults.append(f"did not install {sorted(rest - installed)}")
        if ["apt-get", "update", "-q"] not in calls:
            faults.append("did not update the package lists")
    elif any(call[0] == "apt-get" for call in calls):
        faults.append("called apt-get as a user")
    for name in case.get("expect", []):
        if name not in installed:
            faults.append(f"did not install {name}")
    for name in case.get("never", []):
        if name in asked or name in installed:
            faults.append(f"asked about {name}")
    for name in case.get("not_installed", []):
        if name in installed:
            faults.append(f"installed {name}")
    for name in case.get("named", []):
        if not re.search(rf"^  {re.escape(name)}: \w", result.stdout, re.M):
            faults.append(f"did not name {name} with what it is for")
    if "command_line" in case:
        line = re.search(r"sudo apt-get install .*", result.stdout)
        words = line.group(0).split() if line else []
        for name in case["command_line"]:
            if name not in words:
                faults.append(f"printed no apt-get line with {name}")
    return faults, result.stdout, calls


def main():
    deps = os.path.join(os.path.abspath(sys.argv[1]), "tools", "deps.sh")
    work = tempfile.mkdtemp(prefix="kestrelon-deps-")
    failed = 0
    try:
        for case in CASES:
            faults, output, calls = run_case(deps, work, case)
            if faults:
                failed += 1
                print(f"FAIL {case['name']}: " + "; ".join(faults))
                print("  output:\n    " + output.replace("\n", "\n    "))
                print("  calls:\n    " + "\n    ".join(" ".join(c) for c in calls))
            else:
                print(f"ok   {case['name']}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(CASES) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
