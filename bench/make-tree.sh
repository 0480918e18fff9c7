#!/bin/sh
# make-tree.sh N DIR: creates under DIR a reproducible tree of N entries (files and folders, DIR
# itself not counted) shaped like a working folder: about 7% folders, 10 to 30 entries per folder,
# five to seven levels for large N, names of 8 to 20 characters, a few hidden entries, temporary
# and backup files, and small non-empty files. The same N always gives the same names, sizes and
# contents.
#
# DIR must not exist or be empty. When "DIR.made" already records the same N, nothing is done, so
# scripts can call this unconditionally.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 N DIR" >&2
    exit 2
fi
count=$1
dir=$2
case $count in
'' | *[!0-9]*)
    echo "$0: N must be a whole number" >&2
    exit 2
    ;;
esac

stamp="$dir.made"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$count" ] && [ -d "$dir" ]; then
    echo "$dir: already holds $count entries"
    exit 0
fi
if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
    echo "$0: $dir exists and is not empty; remove it first" >&2
    exit 1
fi
mkdir -p "$dir"
rm -f "$stamp"

python3 - "$count" "$dir" <<'EOF'
import math
import os
import random
import sys

total = int(sys.argv[1])
top = sys.argv[2]
rng = random.Random(20240601 + total)

LETTERS = "abcdefghijklmnopqrstuvwxyz"
STEM_CHARS = LETTERS * 3 + "0123456789" + "_-"
EXTENSIONS = [".txt", ".c", ".h", ".cpp", ".md", ".json", ".png", ".jpg", ".log", ".dat",
              ".py", ".xml", ".csv", ".pdf", ".html", ".o"]


def stem(length):
    return rng.choice(LETTERS) + "".join(rng.choice(STEM_CHARS) for _ in range(length - 1))


def unique(taken, make):
    while True:
        name = make()
        if name not in taken:
            taken.add(name)
            return name


def folder_name():
    roll = rng.random()
    if roll < 0.02:
        return "." + stem(rng.randint(7, 15))  # hidden folder
    return stem(rng.randint(8, 16))


def file_name():
    roll = rng.random()
    ext = rng.choice(EXTENSIONS)
    length = rng.randint(8, 20)
    body = stem(max(3, length - len(ext)))
    if roll < 0.03:
        return "." + body[1:] + ext  # hidden
    if roll < 0.05:
        return body + ".tmp"
    if roll < 0.06:
        return body + ext + ".bak"
    if roll < 0.08:
        return "~" + body[1:] + ext  # an editor's lock or backup
    return body + ext


# Folders: about 7% of the entries, spread over a tree of the chosen depth, so interior folders
# hold a handful of sub-folders beside their files and most entries are files.
folders_wanted = max(1, round(total * 0.07)) if total >= 20 else max(0, total // 10)
depth = min(7, max(1, round(math.log(max(folders_wanted, 2), 6))))
if total >= 100000:
    depth = max(depth, 6)
branch = max(1.0, folders_wanted ** (1.0 / depth)) if folders_wanted else 0

# Each folder: (path, level, set of names taken).
folders = [(top, 0, set())]
made = 0
level_start = 0
for level in range(1, depth + 1):
    parents = folders[level_start:]
    level_start = len(folders)
    for parent_path, parent_level, taken in parents:
        if made >= folders_wanted:
            break
        children = max(1, round(rng.uniform(0.5, 1.5) * branch))
        for _ in range(children):
            if made >= folders_wanted:
                break
            name = unique(taken, folder_name)
            path = os.path.join(parent_path, name)
            os.mkdir(path)
            folders.append((path, level, set()))
            made += 1
    if made >= folders_wanted:
        break
# The random branching fell short: put the rest one level below the deepest one made.
level_end = len(folders)
while made < folders_wanted:
    parent_path, parent_level, taken = folders[rng.randrange(level_start, level_end)]
    name = unique(taken, folder_name)
    path = os.path.join(parent_path, name)
    os.mkdir(path)
    folders.append((path, parent_level + 1, set()))
    made += 1

# Files: the rest, spread unevenly (half to one and a half times the mean) over every folder.
files_wanted = total - made
mean = files_wanted / len(folders)
shares = [rng.uniform(0.5, 1.5) * mean for _ in folders]
scale = files_wanted / sum(shares) if files_wanted else 0
counts = [int(s * scale) for s in shares]
for i in range(files_wanted - sum(counts)):
    counts[i % len(counts)] += 1

flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
filler = bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz \n") for _ in range(4096))
for (path, _, taken), n in zip(folders, counts):
    for _ in range(n):
        name = unique(taken, file_name)
        size = min(4096, int(rng.paretovariate(1.2) * 40))
        fd = os.open(os.path.join(path, name), flags, 0o644)
        start = rng.randrange(0, 4096 - size + 1)
        os.write(fd, filler[start:start + size])
        os.close(fd)

print(f"{top}: {made} folders, {files_wanted} files, {max(f[1] for f in folders)} levels")
EOF
echo "$count" >"$stamp"
