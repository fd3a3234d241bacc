#!/usr/bin/env python3
"""Rewrites a zip so that its bytes depend on its files alone: members in name order, each
dated SOURCE_DATE_EPOCH in UTC (the DOS time has no zone, so the builder's would show), with
its Unix mode kept and no extra fields, which carry the builder's user and group ids.

    python3 normalize_zip.py ZIP
"""
import os
import sys
import time
import zipfile

DOS_EPOCH = 315532800  # 1980-01-01, the earliest time a zip can hold


def main():
    path = sys.argv[1]
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH") or time.time()), DOS_EPOCH)
    date_time = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(path) as original:
        members = [(info, original.read(info)) for info in original.infolist()]
    members.sort(key=lambda member: member[0].filename)
    temporary = path + ".normalized"
    with zipfile.ZipFile(temporary, "w") as normalized:
        for info, data in members:
            member = zipfile.ZipInfo(info.filename, date_time)
            member.create_system = 3  # Unix, so that the mode below counts
            member.external_attr = info.external_attr & 0xFFFF0010  # mode and the folder bit
            compression = zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED
            normalized.writestr(member, data, compress_type=compression, compresslevel=9)
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
