#!/usr/bin/env python3
"""Differential test of the checker's JSON reader and writer against Go's
encoding/json, on which the reading and writing rules were modelled.

A seeded generator writes syntactically valid inventories, one per line; the
checker's driver and the Go program each read every line into a Scan and
write the upload document. The two outputs must agree byte for byte, except
where the rules say something other than Go (EXPECTED below): such a
difference is counted for its class and shown once, any other fails the run.

Usage: run.py --driver PATH [--lines N] [--seed S] [--work DIR]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

FIELDS = ["Platform", "OS", "Arch", "CPU", "GPU", "DirectX", "RamGB", "Disks", "WindowsMajor",
          "WindowsClient", "NativeX64", "Desktop"]
TEXT = {"Platform", "OS", "Arch", "CPU", "GPU", "DirectX"}
FLOAT = {"RamGB"}
TRUTH = {"WindowsClient", "NativeX64", "Desktop"}

# Where the rules differ from Go, on purpose; each class is recognised from
# the line's tags or by normalising Go's output.
EXPECTED = {
    # Go (before 1.22) writes backspace and form feed as \u0008 and \u000c;
    # the rules write \b and \f.
    "backspace-formfeed": "\\b and \\f escapes",
    # A second Disks array: Go decodes it into the first one's elements, so
    # members the second leaves out keep the first's values; the rules read
    # it fresh.
    "disks-twice": "a second Disks array read fresh",
    # Go matches member names by Unicode simple folding (the Kelvin sign
    # matches k, the long s matches s); the rules fold ASCII letters only.
    "unicode-fold": "ASCII case folding of member names",
}


# ---- generator ------------------------------------------------------------

class Line:
    def __init__(self, rng):
        self.rng = rng
        self.tags = set()
        self.disk_arrays = 0


def name_variant(rng, name):
    choice = rng.random()
    if choice < 0.5:
        return name
    if choice < 0.9:
        return "".join(c.upper() if rng.random() < 0.5 else c.lower() for c in name)
    return name.lower()


def unicode_fold_variant(line, name):
    """A spelling that only Unicode folding matches, when the name allows."""
    if "k" in name.lower():
        line.tags.add("unicode-fold")
        i = name.lower().index("k")
        return name[:i] + "\u212a" + name[i + 1:]
    if "s" in name.lower():
        line.tags.add("unicode-fold")
        i = name.lower().index("s")
        return name[:i] + "\u017f" + name[i + 1:]
    return name


def escape_char(rng, c):
    code = ord(c)
    if c == '"':
        return '\\"'
    if c == "\\":
        return "\\\\"
    short = {"\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}
    if c in short and rng.random() < 0.5:
        return short[c]
    if code < 0x20 or rng.random() < 0.1:
        if code > 0xFFFF:
            code -= 0x10000
            return "\\u%04x\\u%04x" % (0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF))
        return ("\\u%04X" if rng.random() < 0.5 else "\\u%04x") % code
    if c == "/" and rng.random() < 0.5:
        return "\\/"
    return c


def string_value(line):
    """A JSON string's bytes, quotes included."""
    rng = line.rng
    out = bytearray(b'"')
    for _ in range(rng.randrange(0, 12)):
        kind = rng.random()
        if kind < 0.35:
            out += escape_char(rng, rng.choice("abcXYZ 019-_.()")).encode()
        elif kind < 0.5:
            out += escape_char(rng, chr(rng.randrange(0, 0x20))).encode()
        elif kind < 0.58:
            out += escape_char(rng, rng.choice('<>&"\\/')).encode()
        elif kind < 0.64:
            out += escape_char(rng, rng.choice("\u2028\u2029")).encode()
        elif kind < 0.72:
            out += escape_char(rng, rng.choice("\u00e4\u4e2d\U0001f3ae\ufffd\u00a0\u212a")).encode()
        elif kind < 0.8:
            # Lone and misordered surrogates, escaped.
            out += rng.choice([b"\\ud800", b"\\udc00", b"\\uDBFF\\u0041", b"\\ud83c\\ud83c",
                               b"\\udfae\\ud83c", b"\\ud83c"]).replace(b"\\\\", b"\\")
        elif kind < 0.88:
            # Raw bytes that are not UTF-8.
            out += rng.choice([b"\x80", b"\xe2\x82", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf5",
                               b"\xff\xfe", b"\xf4\x90\x80\x80", b"\xc3"])
        else:
            out += escape_char(rng, chr(rng.randrange(0x20, 0x7f))).encode()
    out += b'"'
    return bytes(out)


def number_value(rng):
    kind = rng.random()
    if kind < 0.2:
        return str(rng.randrange(-100, 100))
    if kind < 0.3:
        return rng.choice(["0", "-0", "-0.0", "0e0", "-0E+0", "1e-400", "-1e-400"])
    if kind < 0.45:
        return str(rng.randrange(-2**70, 2**70))
    if kind < 0.55:
        return rng.choice(["1e400", "-1e400", "1E309", "9" * 320, "1.7976931348623159e308",
                           "9223372036854775807", "9223372036854775808",
                           "-9223372036854775808", "-9223372036854775809",
                           "18446744073709551616"])
    mantissa = str(rng.randrange(1, 10**rng.randrange(1, 18)))
    if rng.random() < 0.5 and len(mantissa) > 1:
        cut = rng.randrange(1, len(mantissa))
        mantissa = mantissa[:cut] + "." + mantissa[cut:]
    text = ("-" if rng.random() < 0.3 else "") + mantissa
    if rng.random() < 0.6:
        text += rng.choice("eE") + rng.choice(["", "+", "-"]) + str(rng.randrange(0, 330))
    return text


def any_value(line, depth=0):
    rng = line.rng
    kind = rng.random()
    if kind < 0.25:
        return string_value(line)
    if kind < 0.5:
        return number_value(rng).encode()
    if kind < 0.6:
        return rng.choice([b"true", b"false"])
    if kind < 0.7:
        return b"null"
    if kind < 0.85 and depth < 3:
        return b"[" + b",".join(any_value(line, depth + 1)
                                for _ in range(rng.randrange(0, 3))) + b"]"
    if depth < 3:
        return object_value(line, [], depth + 1)
    return b"null"


def disk_object(line):
    rng = line.rng
    members = []
    for _ in range(rng.randrange(0, 4)):
        name = rng.choice(["Name", "FreeGB", "Other"])
        if name == "Name":
            value = string_value(line) if rng.random() < 0.85 else any_value(line, 3)
        elif name == "FreeGB":
            value = number_value(rng).encode() if rng.random() < 0.85 else any_value(line, 3)
        else:
            value = any_value(line, 3)
        members.append(b'"' + name_variant(rng, name).encode() + b'":' + value)
    return b"{" + b",".join(members) + b"}"


def field_value(line, field):
    rng = line.rng
    if rng.random() < 0.12:
        return any_value(line, 1)  # likely the wrong type
    if field in TEXT:
        return string_value(line)
    if field in FLOAT or field == "WindowsMajor":
        return number_value(rng).encode()
    if field in TRUTH:
        return rng.choice([b"true", b"false"])
    if rng.random() < 0.15:
        return b"null"
    elements = [disk_object(line) if rng.random() < 0.9 else any_value(line, 3)
                for _ in range(rng.randrange(0, 4))]
    return b"[" + b",".join(elements) + b"]"


def object_value(line, fields, depth=0):
    rng = line.rng
    members = []
    for field in fields:
        key = name_variant(rng, field)
        if rng.random() < 0.005:
            key = unicode_fold_variant(line, key)
        value = field_value(line, field)
        if field == "Disks" and value.startswith(b"["):
            line.disk_arrays += 1
        members.append(b'"' + key.encode() + b'":' + value)
    for _ in range(rng.randrange(0, 3)):
        name = rng.choice(["Locale", "Language", "X", "", "hardware", "scanId", "Disk", "OS "])
        members.append(b'"' + name.encode() + b'":' + any_value(line, depth + 1))
    rng.shuffle(members)
    space = rng.choice([b"", b" ", b"\t", b"\r"])
    return b"{" + space + (b"," + space).join(members) + space + b"}"


def inventory(rng):
    line = Line(rng)
    fields = [f for f in FIELDS if rng.random() < 0.7]
    fields += [rng.choice(FIELDS) for _ in range(rng.randrange(0, 3))]  # duplicates
    text = object_value(line, fields)
    if line.disk_arrays > 1:
        line.tags.add("disks-twice")
    return text, line.tags


# ---- comparison -----------------------------------------------------------

def normalise_go(document):
    """Go's \\u0008 and \\u000c as the rules write them, escapes kept whole."""
    out, i = bytearray(), 0
    while i < len(document):
        if document[i:i + 1] == b"\\":
            escape = document[i:i + 6] if document[i + 1:i + 2] == b"u" else document[i:i + 2]
            out += {b"\\u0008": b"\\b", b"\\u000c": b"\\f"}.get(escape, escape)
            i += len(escape)
        else:
            out += document[i:i + 1]
            i += 1
    return bytes(out)


def go_oracle(work):
    """Builds the Go program once; its path."""
    binary = work / "oracle"
    env = dict(os.environ, GOCACHE=str(work / "go-cache"), GO111MODULE="off", GOFLAGS="")
    subprocess.run(["go", "build", "-o", str(binary), str(Path(__file__).parent / "oracle.go")],
                   check=True, env=env)
    return binary


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--lines", type=int, default=20000)
    parser.add_argument("--seed", type=int, default=20261215)
    parser.add_argument("--work", type=Path)
    args = parser.parse_args(argv)
    work = args.work or Path(tempfile.mkdtemp(prefix="pc-check-differential-"))
    work.mkdir(parents=True, exist_ok=True)
    rng = random.Random(args.seed)
    lines, tags = [], []
    for _ in range(args.lines):
        text, line_tags = inventory(rng)
        lines.append(text)
        tags.append(line_tags)
    data = b"\n".join(lines) + b"\n"
    ours = subprocess.run([args.driver], input=data, capture_output=True, check=True).stdout
    theirs = subprocess.run([go_oracle(work)], input=data, capture_output=True,
                            check=True).stdout
    ours, theirs = ours.split(b"\n")[:-1], theirs.split(b"\n")[:-1]
    assert len(ours) == len(theirs) == len(lines), (len(ours), len(theirs), len(lines))

    seen = {name: [0, None] for name in EXPECTED}
    unexplained = []
    for text, line_tags, mine, go in zip(lines, tags, ours, theirs):
        if mine == go:
            continue
        if mine == normalise_go(go):
            cls = "backspace-formfeed"
        else:
            cls = next((t for t in sorted(line_tags) if t in EXPECTED), None)
        if cls is None:
            unexplained.append((text, mine, go))
            continue
        seen[cls][0] += 1
        seen[cls][1] = seen[cls][1] or (text, mine, go)

    print(f"{len(lines)} lines, seed {args.seed}: "
          f"{sum(count for count, _ in seen.values())} expected differences, "
          f"{len(unexplained)} unexplained")
    for cls, (count, example) in seen.items():
        print(f"  {cls} ({EXPECTED[cls]}): {count} lines")
        if example:
            text, mine, go = example
            print(f"    input:   {text!r}\n    checker: {mine!r}\n    go:      {go!r}")
    for text, mine, go in unexplained[:5]:
        print(f"UNEXPLAINED\n  input:   {text!r}\n  checker: {mine!r}\n  go:      {go!r}")
    print(f"{len(lines) - len(unexplained)} passed, {len(unexplained)} failed")
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
