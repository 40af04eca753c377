#!/usr/bin/env python3
"""Regenerates the stand-in firmware images into a temporary folder and compares them with
the committed files, so that the generator and the files cannot drift apart.

A committed file without the stand-in tag is a release image and is left alone; when every
file is one, there is nothing to compare and the check reports itself skipped (exit 77).

    check_stand_ins.py FIRMWARE_DIR
"""

import pathlib
import sys
import tempfile

SKIPPED = 77


def main(firmware_dir: pathlib.Path) -> int:
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(firmware_dir))
    import make_stand_ins

    compared = 0
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        fresh_dir = pathlib.Path(scratch)
        make_stand_ins.write_stand_ins(fresh_dir)
        for fresh in sorted(fresh_dir.iterdir()):
            committed = firmware_dir / fresh.name
            if not committed.is_file():
                failures.append(f"{fresh.name}: missing from {firmware_dir}")
                continue
            committed_bytes = committed.read_bytes()
            if make_stand_ins.STAND_IN_TAG not in committed_bytes:
                print(f"{fresh.name}: release image, not compared")
                continue
            compared += 1
            if committed_bytes != fresh.read_bytes():
                failures.append(f"{fresh.name}: differs from what make_stand_ins.py makes")
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        return 1
    return 0 if compared else SKIPPED


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} FIRMWARE_DIR")
    sys.exit(main(pathlib.Path(sys.argv[1]).resolve()))
