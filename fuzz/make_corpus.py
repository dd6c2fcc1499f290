#!/usr/bin/env python3
"""Writes the fuzzers' seed inputs, one folder per target, from the tests' own data: the
web-platform-tests URL data, the release archives and minisign key of the update tests, and the
calls, records and texts the unit tests send.

usage: make_corpus.py SOURCE_DIR OUT_DIR   (makes OUT_DIR/<target> for every target)
"""
import base64
import gzip
import io
import json
import os
import subprocess
import sys
import tarfile
import tempfile

KEY = "@KEY@"  # the targets put this launch's invoke key in its place
DASHBOARD = "https://127.0.0.1:47443"


def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for item in value:
            yield from strings(item)
    elif isinstance(value, dict):
        for item in value.values():
            yield from strings(item)


# Inputs of targets that read with FuzzedDataProvider: strings from the front (a backslash ends
# one, a doubled backslash is one), integers and booleans from the back, in the order read.
def fdp(front_strings, remaining=b"", back=()):
    out = b""
    for text in front_strings:
        raw = text.encode("utf-8", "surrogatepass") if isinstance(text, str) else text
        out += raw.replace(b"\\", b"\\\\") + b"\\n"
    out += remaining.encode() if isinstance(remaining, str) else remaining
    return out + bytes(reversed(list(back)))


class Corpus:
    def __init__(self, out):
        self.out = out
        self.count = {}

    def add(self, target, data):
        folder = os.path.join(self.out, target)
        os.makedirs(folder, exist_ok=True)
        n = self.count.get(target, 0)
        self.count[target] = n + 1
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogatepass")
        with open(os.path.join(folder, "seed%05d" % n), "wb") as f:
            f.write(data)


def url_seeds(corpus, wpt):
    for file, target in (("urltestdata.json", "url"), ("toascii.json", "url"),
                         ("urlpatterntestdata.json", "urlpattern")):
        with open(os.path.join(wpt, file), encoding="utf-8", errors="surrogatepass") as f:
            data = json.load(f)
        for case in data:
            if not isinstance(case, dict):
                continue
            texts = [t for t in strings(case.get("pattern", case.get("input")))]
            texts += [t for t in strings(case.get("inputs", case.get("base", "")))]
            corpus.add(target, "\n".join(texts))


# Calls as the bridge and services tests make them: (command, payload).
CALLS = [
    ("plugin:fuzz|json", {"value": {"a": [1, "b", None, True, 1.5]}}),
    ("plugin:fuzz|text", {"text": "caf\u00e9"}),
    ("plugin:fuzz|numbers", {"byte": 255, "small": -7, "count": 4294967295, "offset": -1,
                             "size": 18446744073709551615, "ratio": 0.5, "flag": True}),
    ("plugin:fuzz|optionals", {"port": 8080, "name": None, "list": [1, -2], "extra": {}}),
    ("plugin:fuzz|collections", {"names": ["a"], "sizes": {"a": 1}, "matrix": [[1.0, 2]]}),
    ("plugin:fuzz|unnamed", {"": "x"}),
    ("plugin:fuzz|channel", {"onEvent": "__CHANNEL__:7", "onProgress": "__CHANNEL__:8",
                             "message": "m"}),
    ("plugin:fuzz|window", {"options": {"label": "w", "url": "https://a.example/", "width": 800,
                                        "title-bar-style": "Overlay", "center": True,
                                        "backgroundColor": "#102030"},
                            "color": [1, 2, 3, 4],
                            "effects": {"effects": ["blur"], "state": "active", "radius": 2}}),
    ("plugin:fuzz|event", {"event": "tauri://focus", "target": {"kind": "Window",
                                                                "label": "main"},
                           "payload": {"x": 1}}),
    ("plugin:fuzz|menu", {"item": [1, "MenuItem"], "at": {"Logical": {"x": 1, "y": 2}},
                          "icon": "Add", "kind": "Submenu"}),
    ("plugin:fuzz|caller", {}),
    ("plugin:fuzz|later", {}),
    ("plugin:event|listen", {"event": "ready", "target": {"kind": "Any"}, "handler": 3}),
    ("plugin:event|emit", {"event": "ready", "payload": [1]}),
    ("plugin:event|emit_to", {"target": {"kind": "AnyLabel", "label": "main"}, "event": "e",
                              "payload": None}),
    ("plugin:event|unlisten", {"event": "ready", "eventId": 1}),
    ("plugin:menu|new", {"kind": "Menu", "options": {"items": [
        {"text": "File", "items": [{"id": "save", "text": "Save", "accelerator": "CmdOrCtrl+S"},
                                   {"item": "Separator"},
                                   {"text": "Check", "checked": True},
                                   {"text": "Icon", "icon": "Add"},
                                   {"item": {"About": {"name": "Halverd", "version": "1"}}},
                                   [1, "MenuItem"]]}]}}),
    ("plugin:menu|new", {"kind": "MenuItem", "options": {"text": "x", "accelerator": "Shift+K"},
                         "handler": "__CHANNEL__:5"}),
    ("plugin:menu|items", {"rid": 1, "kind": "Menu"}),
    ("plugin:menu|get", {"rid": 1, "kind": "Submenu", "id": "save"}),
    ("plugin:menu|remove_at", {"rid": 1, "kind": "Submenu", "position": 0}),
    ("plugin:menu|set_accelerator", {"rid": 2, "kind": "MenuItem", "accelerator": "Alt+F4"}),
    ("plugin:menu|set_icon", {"rid": 2, "kind": "Icon", "icon": {"rgba": [0, 0, 0, 255],
                                                                 "width": 1, "height": 1}}),
    ("plugin:menu|popup", {"rid": 1, "kind": "Menu", "at": {"Physical": {"x": 5, "y": 5}}}),
    ("plugin:menu|create_default", {}),
    ("plugin:__CAIRN_CHANNEL__|fetch", {}),
]


def bridge_seeds(corpus):
    headers = [("Content-Type", "application/json"), ("Origin", DASHBOARD),
               ("Cairn-Callback", "11"), ("Cairn-Error", "22"), ("Cairn-Invoke-Key", KEY)]
    for command, payload in CALLS:
        path = command.replace(":", "%3A").replace("|", "%7C")
        front = [path]
        for name, value in headers:
            front += [name, value]
        body = json.dumps(payload)
        corpus.add("ipc_scheme", fdp(front, body, back=[1, len(headers)]))
        call = {"cmd": command, "callback": 11, "error": 22, "payload": payload,
                "options": None, "__CAIRN_INVOKE_KEY__": KEY}
        for frame in (0, 1, 2):
            corpus.add("post_message", fdp([], json.dumps(call), back=[frame]))
        if command.startswith("plugin:fuzz|"):
            index = [c for c, _ in CALLS if c.startswith("plugin:fuzz|")].index(command)
            for by_scheme in (0, 1):
                corpus.add("invoke_args", fdp([], body, back=[index, by_scheme]))
    # The scheme's own rows: bytes, a pre-flight, a missing key.
    raw = [("Content-Type", "application/octet-stream"), ("Origin", DASHBOARD),
           ("Cairn-Callback", "1"), ("Cairn-Error", "2"), ("Cairn-Invoke-Key", KEY)]
    front = ["plugin%3Afuzz%7Ccaller"] + [x for h in raw for x in h]
    corpus.add("ipc_scheme", fdp(front, b"\x00\x01\xff", back=[1, len(raw)]))
    corpus.add("ipc_scheme", fdp(["OPTIONS", "plugin%3Afuzz%7Cjson"], "", back=[0, 0]))


MANIFESTS = [
    {"version": "0.2.0", "notes": "n", "pub_date": "2025-03-04T09:05:07Z",
     "platforms": {"linux-x86_64": {"url": "https://127.0.0.1:47444/a.tar.gz",
                                    "signature": "c2ln"},
                   "darwin-aarch64": {"url": "https://example.com/b", "signature": ""}}},
    {"version": "v1.0.0-beta.1+build.5", "url": "https://127.0.0.1:47444/a.tar.gz",
     "signature": "c2ln", "pub_date": "2020-06-22T19:25:57.123+02:00"},
    {"version": "0.2.0", "platforms": {}},
    {"version": "0.2.0"},
]


def json_seeds(corpus):
    for manifest in MANIFESTS:
        corpus.add("update_manifest", json.dumps(manifest))
    for _, payload in CALLS:
        for value in payload.values():
            corpus.add("menu_payload", json.dumps(value))
            corpus.add("window_settings", json.dumps(value))
    for record in ({"label": "second", "url": "index.html", "width": 640, "height": 480,
                    "minWidth": 100, "max-height": 900, "resizable": False, "decorations": False,
                    "transparent": True, "alwaysOnTop": True, "theme": "Dark",
                    "titleBarStyle": "Transparent", "hiddenTitle": True, "x": -5, "y": 10,
                    "effects": {"effects": ["mica"], "color": {"red": 1, "green": 2, "blue": 3}},
                    "parent": "main", "userAgent": "u", "zoomHotkeysEnabled": True},
                   "#RRGGBB", "#11223344", [255, 0, 0], {"red": 1, "green": 2, "blue": 3,
                                                         "alpha": 4}):
        corpus.add("window_settings", json.dumps(record))
    for name in ("", "ready", "tauri://focus", "a-b/c:d_e", "\u00e9v\u00e9nement", "bad name",
                 "quote'", "x\u2028y"):
        corpus.add("event_name_target", name)
        corpus.add("event_name_target", json.dumps(name))
    for kind in ("Any", "App", "AnyLabel", "Window", "Webview", "WebviewWindow", "Other"):
        corpus.add("event_name_target", json.dumps({"kind": kind, "label": "main"}))
    for text in ("Shift + Alt + K", "CmdOrCtrl+Q", "Control+F5", "Super+ArrowUp", "Alt+Numpad7",
                 "KeyA", "Shift+Plus", "Ctrl+`", "Option+]", "K + Shift", "", "++", "Ctrl+Foo"):
        corpus.add("accelerator", text)
    for level in range(5):
        corpus.add("log_line", fdp(["webview:main@https://127.0.0.1:47443/"],
                                   "message\nwith a line break",
                                   back=[level, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x00, 0x00]))


def release_seeds(corpus, source):
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["bash", os.path.join(source, "tests/fixtures/archives/make_archives.sh"),
                        work], check=True, stdout=subprocess.DEVNULL)
        for name in sorted(os.listdir(work)):
            path = os.path.join(work, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            corpus.add("archive", data)
            if name.endswith(".gz"):
                corpus.add("archive", gzip.decompress(data))  # plain tar mutates better

        # A signature file from the test key, over a short message.
        key = os.path.join(source, "tests/fixtures/minisign/test.key")
        pub = os.path.join(source, "tests/fixtures/minisign/test.pub")
        message = os.path.join(work, "message")
        with open(message, "wb") as f:
            f.write(b"release archive bytes\n")
        signed = subprocess.run(["minisign", "-S", "-s", key, "-m", message],
                                input=b"\n", stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode == 0
        with open(pub, encoding="utf-8") as f:
            public_key = f.read()
        signature = ""
        if signed:
            with open(message + ".minisig", encoding="utf-8") as f:
                signature = f.read()
        for encode in (0, 1):
            corpus.add("minisign", fdp([signature, public_key], "release archive bytes\n",
                                       back=[encode]))
        corpus.add("minisign", fdp([base64.b64encode(signature.encode()).decode(),
                                    base64.b64encode(public_key.encode()).decode()], "x",
                                   back=[0]))


def main():
    source, out = sys.argv[1], sys.argv[2]
    corpus = Corpus(out)
    url_seeds(corpus, os.path.join(source, "tests/data/wpt"))
    bridge_seeds(corpus)
    json_seeds(corpus)
    release_seeds(corpus, source)
    for target in sorted(corpus.count):
        print("%-20s %d seeds" % (target, corpus.count[target]))


if __name__ == "__main__":
    main()
