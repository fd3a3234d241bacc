#!/usr/bin/env python3
"""`make package` twice, from two copies of the source tree in folders of different names, one
after the other, the second under umask 077, in another time zone and, when run as root, as
another user: the .deb, the Windows zip and SHA256SUMS must be the same bytes. Where a file
differs, the first member that differs is named.

    python3 reproducible_package_test.py SOURCE_DIR

Each copy is a git repository of one commit dated as the source's last commit, so that the
Makefile takes SOURCE_DATE_EPOCH from it as it does in a clone. The copies are removed at the end.
"""
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

JOBS = "4"


NOBODY = 65534


def run(command, cwd, env=None, umask=None, user=None):
    def child():
        if umask is not None:
            os.umask(umask)
        if user is not None:
            os.setgroups([])
            os.setgid(user)
            os.setuid(user)

    result = subprocess.run(command, cwd=cwd, env=env, preexec_fn=child,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} in {cwd} ended with {result.returncode}:\n{result.stdout}")
    return result.stdout


def last_commit_date(source):
    try:
        return subprocess.run(["git", "-C", source, "log", "-1", "--format=%cI"], check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "2026-12-24T12:00:00+00:00"


def copy_sources(source, destination, date):
    """The tracked and the new files of the source's working tree, committed once with date."""
    files = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                            "--exclude-standard"], check=True, stdout=subprocess.PIPE).stdout
    for name in sorted(set(files.decode().split("\0")) - {""}):
        if not os.path.lexists(os.path.join(source, name)):
            continue  # deleted in the working tree, not yet in the index
        os.makedirs(os.path.join(destination, os.path.dirname(name)), exist_ok=True)
        shutil.copy2(os.path.join(source, name), os.path.join(destination, name),
                     follow_symlinks=False)
    env = dict(os.environ, GIT_AUTHOR_NAME="test", GIT_AUTHOR_EMAIL="test@example.org",
               GIT_COMMITTER_NAME="test", GIT_COMMITTER_EMAIL="test@example.org",
               GIT_AUTHOR_DATE=date, GIT_COMMITTER_DATE=date)
    run(["git", "init", "-q"], destination, env)
    run(["git", "add", "-A"], destination, env)
    run(["git", "-c", "commit.gpgsign=false", "commit", "-q", "-m", "copy"], destination, env)


def make_package(tree, umask, zone, user):
    env = {k: v for k, v in os.environ.items()
           if k not in ("SOURCE_DATE_EPOCH", "MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    env["TZ"] = zone
    if user is not None:
        env["HOME"] = os.path.dirname(tree)
        for folder, _, names in os.walk(os.path.dirname(tree)):
            for name in [folder] + [os.path.join(folder, n) for n in names]:
                os.lchown(name, user, user)
    run(["make", "package", "JOBS=" + JOBS], tree, env, umask, user)
    return run(["cat", "build/SHA256SUMS"], tree)


def ar_members(data):
    """(name, header fields, content) of each member of an ar archive; the size is left to the
    content, so that a member of another size is looked into."""
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    members, offset = [], 8
    while offset < len(data):
        header = data[offset:offset + 60]
        size = int(header[48:58])
        members.append((header[:16].decode().strip(), header[16:48].split(),
                        data[offset + 60:offset + 60 + size]))
        offset += 60 + size + (size % 2)
    return members


def tar_members(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        return [(m.name, (m.type, m.mode, m.uid, m.gid, m.uname, m.gname, m.mtime, m.linkname),
                 archive.extractfile(m).read() if m.isfile() else b"") for m in archive]


def zip_members(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return [(i.filename, (i.date_time, i.external_attr, i.create_system, i.compress_type,
                              i.extra), archive.read(i)) for i in archive.infolist()]


def first_difference(name, a, b):
    """Where a and b, the contents of name, differ first: a path of members and what differs."""
    if a == b:
        return None
    lister = (ar_members if name.endswith(".deb") else
              tar_members if ".tar" in name else zip_members if name.endswith(".zip") else None)
    if lister is None:
        if b"\0" not in a + b:  # a text, such as md5sums, by its first line that differs
            try:
                lines = zip(a.decode().splitlines(), b.decode().splitlines())
                line_a, line_b = next(pair for pair in lines if pair[0] != pair[1])
                return f"{name}: line {line_a!r} and {line_b!r}"
            except (UnicodeDecodeError, StopIteration):
                pass
        at = next(i for i in range(min(len(a), len(b)) + 1) if i == min(len(a), len(b))
                  or a[i] != b[i])
        return f"{name}: {len(a)} and {len(b)} bytes, the first difference at byte {at}"
    members_a, members_b = lister(a), lister(b)
    names_a, names_b = [m[0] for m in members_a], [m[0] for m in members_b]
    if names_a != names_b:
        return f"{name}: members {names_a} and {names_b}"
    for (member, fields_a, content_a), (_, fields_b, content_b) in zip(members_a, members_b):
        if fields_a != fields_b:
            return f"{name}: {member}: header {fields_a} and {fields_b}"
        inner = first_difference(member, content_a, content_b)
        if inner:
            return f"{name}: {inner}"
    return f"{name}: the same members; the archive's own bytes (compression or index) differ"


def main():
    source = os.path.abspath(sys.argv[1])
    date = last_commit_date(source)
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="kestrelon-reproducible-") as scratch:
        trees = [os.path.join(scratch, "kestrelon"),
                 os.path.join(scratch, "a-second-copy", "of-the-kestrelon-sources")]
        for tree in trees:
            copy_sources(source, tree, date)
        # Another user only where the test may become one; the scratch folder opened to it.
        other_user = NOBODY if os.geteuid() == 0 else None
        os.chmod(scratch, 0o755)
        sums = []
        for tree, umask, zone, user in zip(trees, (0o022, 0o077), ("UTC0", "XST-9:30"),
                                           (None, other_user)):
            sums.append(make_package(tree, umask, zone, user))
            print(f"make package in {tree} (umask {umask:03o}, TZ {zone}, uid "
                  f"{os.geteuid() if user is None else user}):\n{sums[-1]}", flush=True)
        files = [line.split()[1] for line in sums[0].splitlines()]
        if len(files) != 2:
            sys.exit(f"SHA256SUMS names {files}, not the .deb and the zip")
        failures = []
        for name in files:
            contents = []
            for tree in trees:
                with open(os.path.join(tree, name), "rb") as f:
                    contents.append(f.read())
            difference = first_difference(os.path.basename(name), *contents)
            if difference:
                failures.append(difference)
        if sums[0] != sums[1] and not failures:
            failures.append("SHA256SUMS differ:\n" + sums[0] + sums[1])
        for tree in trees:
            run(["sha256sum", "--check", "--quiet", "build/SHA256SUMS"], tree)
    print(f"took {time.monotonic() - started:.0f} s")
    if failures:
        sys.exit("not reproducible:\n" + "\n".join(failures))
    print("the same bytes from both copies")


if __name__ == "__main__":
    main()
