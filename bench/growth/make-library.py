#!/usr/bin/env python3
"""A larger documentation library made from a docs tree, for growth benchmarks.

    bench/growth/make-library.py SOURCE_DOCS TARGET [COPIES]

Each product of SOURCE_DOCS is copied COPIES times (default 10) under the names <product>0 ..
<product>9; in every copy but the first the words of each text run (HTML text between tags,
Markdown lines outside code fences and front matter) are shuffled, with a seed made from the copy
and the page, so that the copies index as different pages with the same vocabulary. Files that are
not pages (images, toc.json) are copied unchanged. TARGET is replaced; keep it outside the
repository (for example /tmp/corpus10x).
"""
import os
import random
import re
import shutil
import sys
import zlib

TEXT_RUN = re.compile(r">([^<>]+)<")
SKIP_BLOCKS = re.compile(r"(<(script|style|pre|code)\b.*?</\2>)", re.S | re.I)


def shuffle_words(text, rng):
    words = text.split()
    if len(words) < 2:
        return text
    rng.shuffle(words)
    lead = text[: len(text) - len(text.lstrip())]
    trail = text[len(text.rstrip()):]
    return lead + " ".join(words) + trail


def permute_html(data, rng):
    # script, style and code blocks stay as they are; text between other tags is shuffled.
    parts = SKIP_BLOCKS.split(data)
    out = []
    i = 0
    while i < len(parts):
        out.append(TEXT_RUN.sub(lambda m: ">" + shuffle_words(m.group(1), rng) + "<", parts[i]))
        if i + 1 < len(parts):
            out.append(parts[i + 1])
        i += 3
    return "".join(out)


def permute_markdown(data, rng):
    lines = data.split("\n")
    out = []
    fence = False
    front = bool(lines) and lines[0].strip() == "---"
    for n, line in enumerate(lines):
        s = line.strip()
        if front:
            out.append(line)
            if n > 0 and s == "---":
                front = False
            continue
        if s.startswith("```") or s.startswith("~~~"):
            fence = not fence
            out.append(line)
            continue
        if fence or s.startswith(("#", "|", "<", "[", "!", "    ")) or not s:
            out.append(line)
            continue
        out.append(shuffle_words(line, rng))
    return "\n".join(out)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    src, dst = sys.argv[1], sys.argv[2]
    copies = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    if os.path.exists(dst):
        shutil.rmtree(dst)
    os.makedirs(dst)
    pages = 0
    for product in sorted(os.listdir(src)):
        psrc = os.path.join(src, product)
        if not os.path.isdir(psrc):
            continue
        for k in range(copies):
            pdst = os.path.join(dst, f"{product}{k}")
            for root, _, files in os.walk(psrc):
                rel = os.path.relpath(root, psrc)
                os.makedirs(os.path.join(pdst, rel), exist_ok=True)
                for name in files:
                    a = os.path.join(root, name)
                    b = os.path.join(pdst, rel, name)
                    ext = name.rsplit(".", 1)[-1].lower()
                    if k == 0 or ext not in ("html", "htm", "md", "markdown"):
                        shutil.copyfile(a, b)
                        pages += ext in ("html", "htm", "md", "markdown")
                        continue
                    with open(a, encoding="utf-8", errors="surrogateescape") as f:
                        data = f.read()
                    rng = random.Random(zlib.crc32(f"{k}/{product}/{rel}/{name}".encode()))
                    data = permute_html(data, rng) if ext in ("html", "htm") else permute_markdown(data, rng)
                    with open(b, "w", encoding="utf-8", errors="surrogateescape") as f:
                        f.write(data)
                    pages += 1
    print(f"{dst}: {pages} pages, {copies} copies of each product")


if __name__ == "__main__":
    main()
