#!/usr/bin/env python3
"""Writes seed inputs for the fuzzers from the web-platform-tests data.

usage: make_corpus.py WPT_DIR OUT_DIR   (makes OUT_DIR/url and OUT_DIR/urlpattern)
"""
import json
import os
import sys


def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for item in value:
            yield from strings(item)
    elif isinstance(value, dict):
        for item in value.values():
            yield from strings(item)


def main():
    wpt, out = sys.argv[1], sys.argv[2]
    for name in ("url", "urlpattern"):
        os.makedirs(os.path.join(out, name), exist_ok=True)
    count = 0
    for file, target in (("urltestdata.json", "url"), ("toascii.json", "url"),
                         ("urlpatterntestdata.json", "urlpattern")):
        with open(os.path.join(wpt, file), encoding="utf-8", errors="surrogatepass") as f:
            data = json.load(f)
        for case in data:
            if not isinstance(case, dict):
                continue
            texts = [t for t in strings(case.get("pattern", case.get("input")))]
            texts += [t for t in strings(case.get("inputs", case.get("base", "")))]
            blob = "\n".join(texts).encode("utf-8", "surrogatepass")
            with open(os.path.join(out, target, "seed%05d" % count), "wb") as seed:
                seed.write(blob)
            count += 1


if __name__ == "__main__":
    main()
