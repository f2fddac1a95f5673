#!/usr/bin/env python3
"""The two builds of the update benchmark, and what its figures are measured against.

    update_builds.py make DIR FILES FILE_MIB
        writes DIR/one/Torva.app and DIR/two/Torva.app: FILES resource files of FILE_MIB MiB of
        random bytes (incompressible, as packed game data is) in 16 packs, plus a 1 MiB program.
        The second build has 8 files rewritten with new bytes, one added and one removed; the rest
        is the first build's bytes (hard links). Prints the changes as JSON.
    update_builds.py expected OLD_LIST NEW_LIST
        the entries of NEW_LIST an update from OLD_LIST must fetch (a file whose path and content
        the old build does not have), and their compressed bytes in the new archive.
    update_builds.py entries LIST PATH...
        the compressed bytes of the named entries.
    update_builds.py damage FOLDER FLIP TRUNCATE DELETE
        flips one byte in the middle of FLIP, cuts TRUNCATE to half, deletes DELETE.
    update_builds.py served LOG SINCE [SPAN]
        the requests the range server logged after the first SINCE, summed per kind of path, and
        the connections they came on; with
        SPAN (a file holding the start and end of the client run, in ns since the epoch), when
        the first and last requests came and the last one ended, in seconds from the start.
"""

import json
import os
import sys

PACKS = 16
CHANGED = 8
PROGRAM_BYTES = 1 << 20


def resource(index, per_pack):
    return "Torva.app/Contents/Resources/pack-%02d/asset-%04d.bin" % (index // per_pack, index)


def write_random(path, size, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        left = size
        while left:
            block = min(left, 4 << 20)
            out.write(os.urandom(block))
            left -= block
    os.chmod(path, mode)


def make(folder, files, file_mib):
    if files < 4 * CHANGED:
        raise SystemExit("at least %d files" % (4 * CHANGED))
    size = file_mib << 20
    per_pack = -(-files // PACKS)
    one = os.path.join(folder, "one")
    two = os.path.join(folder, "two")
    write_random(os.path.join(one, "Torva.app/Contents/MacOS/Torva"), PROGRAM_BYTES, 0o755)
    for index in range(files):
        write_random(os.path.join(one, resource(index, per_pack)), size)
    # Spread over the archive, so each changed entry is a range of its own.
    step = files // CHANGED
    changed = [resource(i * step + step // 3, per_pack) for i in range(CHANGED)]
    removed = resource(step // 2 + 1, per_pack)
    added = "Torva.app/Contents/Resources/pack-new/asset-added.bin"
    # Files the repair damages: neither changed nor removed, and far apart.
    damaged = [resource(i, per_pack) for i in (step // 4, files // 2 + 3, files - 5)]
    for root, _, names in os.walk(one):
        for name in names:
            source = os.path.join(root, name)
            target = os.path.join(two, os.path.relpath(source, one))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.link(source, target)
    for path in changed:
        target = os.path.join(two, path)
        os.unlink(target)  # a new file, not the first build's bytes written over
        write_random(target, size)
    os.unlink(os.path.join(two, removed))
    write_random(os.path.join(two, added), size)
    json.dump({"changed": changed, "removed": removed, "added": added, "damaged": damaged,
               "changedBytes": CHANGED * size}, sys.stdout)
    sys.stdout.write("\n")


def load_list(path):
    with open(path, encoding="utf-8") as text:
        return json.load(text)


def expected(old_path, new_path):
    old = {(e["path"], e["sha256"]) for e in load_list(old_path)["entries"] if e["type"] == "file"}
    fetch = [e for e in load_list(new_path)["entries"]
             if e["type"] == "file" and (e["path"], e["sha256"]) not in old]
    json.dump({"entries": len(fetch), "compressed": sum(e["data"]["length"] for e in fetch),
               "size": sum(e["size"] for e in fetch),
               "methods": sorted({e["data"]["method"] for e in fetch})}, sys.stdout)
    sys.stdout.write("\n")


def entries(list_path, paths):
    listed = {e["path"]: e for e in load_list(list_path)["entries"]}
    print(sum(listed[path]["data"]["length"] for path in paths))


def damage(folder, flip, truncate, delete):
    with open(os.path.join(folder, flip), "r+b") as target:
        middle = os.fstat(target.fileno()).st_size // 2
        target.seek(middle)
        byte = target.read(1)
        target.seek(middle)
        target.write(bytes([byte[0] ^ 0xFF]))
    cut = os.path.join(folder, truncate)
    os.truncate(cut, os.stat(cut).st_size // 2)
    os.unlink(os.path.join(folder, delete))


def served(log_path, since, span_path=None):
    with open(log_path, encoding="utf-8") as text:
        requests = json.load(text)["requests"][since:]
    summary = {"requests": len(requests), "archiveBytes": 0, "listBytes": 0, "otherBytes": 0,
               "archiveRequests": 0, "statuses": sorted({r["status"] for r in requests})}
    for r in requests:
        if r["path"].endswith(".zip"):
            summary["archiveBytes"] += r["bodyBytes"]
            summary["archiveRequests"] += 1
        elif r["path"].endswith(".files.json"):
            summary["listBytes"] += r["bodyBytes"]
        else:
            summary["otherBytes"] += r["bodyBytes"]
    summary["connections"] = len({r.get("port") for r in requests})
    summary["totalBytes"] = summary["archiveBytes"] + summary["listBytes"] + summary["otherBytes"]
    summary["ranges"] = [r["range"] for r in requests if r["path"].endswith(".zip")]
    if span_path and requests:
        with open(span_path, encoding="utf-8") as text:
            start, end = (int(word) / 1e9 for word in text.read().split())
        last = max(requests, key=lambda r: r["at"] + r["seconds"])
        summary["timeline"] = {
            "firstRequest": round(requests[0]["at"] - start, 3),
            "firstArchiveRequest": round(min((r["at"] for r in requests
                                              if r["path"].endswith(".zip")), default=start) - start, 3),
            "lastAnswered": round(last["at"] + last["seconds"] - start, 3),
            "exit": round(end - start, 3),
        }
    json.dump(summary, sys.stdout)
    sys.stdout.write("\n")


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "make":
        make(args[0], int(args[1]), int(args[2]))
    elif command == "expected":
        expected(args[0], args[1])
    elif command == "entries":
        entries(args[0], args[1:])
    elif command == "damage":
        damage(*args)
    elif command == "served":
        served(args[0], int(args[1]), args[2] if len(args) > 2 else None)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
