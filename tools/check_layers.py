#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Fails when a library links one in a layer above it.

Reads the link graph CMake writes with --graphviz. Each of the program's
libraries has a layer; a library may link its own layer or the ones below,
never one above, and no libraries may link in a loop. The engines' tests link
only their engine and what is under it. A new library must be given a layer
here before the check passes.

  tools/check_layers.py BUILD_DIR     configure BUILD_DIR again with --graphviz and check
  tools/check_layers.py --dot FILE    check a graph already written
  tools/check_layers.py --self-test   check the checker on small graphs
"""
import os
import re
import subprocess
import sys
import tempfile

TOP, PLAYERS, ENGINES, SERVICES, CONSOLE, PLATFORM = 5, 4, 3, 2, 1, 0
LAYER_NAMES = {TOP: "start-up and command loop", PLAYERS: "players and views", ENGINES: "engines and library",
               SERVICES: "services", CONSOLE: "console", PLATFORM: "platform"}

LAYERS = {
    "vinylox": TOP,
    "vinylox_core": TOP,
    "vinylox_mp3_player": PLAYERS,
    "vinylox_module_player": PLAYERS,
    "vinylox_cd_player": PLAYERS,
    "vinylox_list_views": PLAYERS,
    "vinylox_tag_list": PLAYERS,
    "vinylox_mpeg_engine": ENGINES,
    "vinylox_module_engine": ENGINES,
    "vinylox_cd_engine": ENGINES,
    "vinylox_library": ENGINES,
    "vinylox_tags": ENGINES,
    "vinylox_song_list": ENGINES,
    "vinylox_services": SERVICES,
    "vinylox_mpris": SERVICES,
    "vinylox_resampler": SERVICES,
    "vinylox_console": CONSOLE,
    "vinylox_platform": PLATFORM,
}

# Test programs of an engine: they may link that engine, what it links, the
# layers under it, and libraries outside the program's layers (test support,
# GoogleTest, the system); not the engine's neighbours nor anything above.
ENGINE_TESTS = {
    "mp3_tests": "vinylox_mpeg_engine",
    "modules_tests": "vinylox_module_engine",
    "cdaudio_tests": "vinylox_cd_engine",
    "library_tests": "vinylox_library",
    "taginfo_tests": "vinylox_tags",
}

NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"')
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')


def read_graph(text):
    """The links of the graph as {target: set of targets it links}."""
    names, links = {}, {}
    for line in text.splitlines():
        m = NODE.match(line)
        if m:
            names[m.group(1)] = m.group(2)
            continue
        m = EDGE.match(line)
        if m and m.group(1) in names and m.group(2) in names:
            a, b = names[m.group(1)], names[m.group(2)]
            if a != b:
                links.setdefault(a, set()).add(b)
    for name in names.values():
        links.setdefault(name, set())
    return links


def closure(links, start):
    seen, todo = set(), [start]
    while todo:
        for b in links.get(todo.pop(), ()):
            if b not in seen:
                seen.add(b)
                todo.append(b)
    return seen


def check(links):
    """The faults found, as lines of text."""
    faults = []
    for name in sorted(links):
        if name.startswith("vinylox_") and name not in LAYERS and name != "vinylox_test_support":
            faults.append(f"{name} has no layer: give it one in tools/check_layers.py")
    for a in sorted(links):
        if a not in LAYERS:
            continue
        for b in sorted(links[a]):
            if b in LAYERS and LAYERS[b] > LAYERS[a]:
                faults.append(f"{a} ({LAYER_NAMES[LAYERS[a]]}) links {b}, a layer above ({LAYER_NAMES[LAYERS[b]]})")
    # Links inside one layer must not come back round.
    level = {a: {b for b in bs if b in LAYERS and a in LAYERS and LAYERS[b] == LAYERS[a]} for a, bs in links.items()}
    for a in sorted(LAYERS):
        if a in closure(level, a):
            faults.append(f"{a} links itself through a loop of libraries in its layer")
    for test, engine in sorted(ENGINE_TESTS.items()):
        if test not in links:
            continue
        allowed = closure(links, engine) | {engine}
        for b in sorted(closure(links, test)):
            if b in LAYERS and b not in allowed and LAYERS[b] >= LAYERS[engine]:
                faults.append(f"{test} links {b}, which its engine {engine} does not stand on")
    return faults


def graph_of_build(build_dir):
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as out:
        dot = os.path.join(out, "layers.dot")
        subprocess.run(["cmake", "-S", top, "-B", build_dir, f"--graphviz={dot}"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(dot) as f:
            return f.read()


def dot_of(edges):
    names = sorted({n for e in edges for n in e})
    ids = {n: f"node{i}" for i, n in enumerate(names)}
    lines = [f'    "{ids[n]}" [ label = "{n}", shape = octagon ];' for n in names]
    lines += [f'    "{ids[a]}" -> "{ids[b]}"  // {a} -> {b}' for a, b in edges]
    return "digraph \"vinylox\" {\n" + "\n".join(lines) + "\n}\n"


def self_test():
    good = [("vinylox_core", "vinylox_mp3_player"), ("vinylox_mp3_player", "vinylox_mpeg_engine"),
            ("vinylox_mp3_player", "vinylox_list_views"), ("vinylox_mpeg_engine", "vinylox_platform"),
            ("mp3_tests", "vinylox_mpeg_engine"), ("mp3_tests", "GTest::gtest_main")]
    cases = [
        ("layers pointing down", good + [("mp3_tests", "vinylox_console")], None),
        ("an engine linking a player", good + [("vinylox_mpeg_engine", "vinylox_mp3_player")],
         "vinylox_mpeg_engine (engines and library) links vinylox_mp3_player, a layer above"),
        ("services linking the command loop", good + [("vinylox_services", "vinylox_core")],
         "vinylox_services (services) links vinylox_core"),
        ("a loop inside one layer", good + [("vinylox_list_views", "vinylox_mp3_player")],
         "vinylox_list_views links itself through a loop"),
        ("an engine's test linking a player", good + [("mp3_tests", "vinylox_mp3_player")],
         "mp3_tests links vinylox_mp3_player"),
        ("an engine's test linking another engine", good + [("mp3_tests", "vinylox_library")],
         "mp3_tests links vinylox_library"),
        ("a library without a layer", good + [("vinylox_core", "vinylox_extra")], "vinylox_extra has no layer"),
    ]
    failed = 0
    for what, edges, expected in cases:
        faults = check(read_graph(dot_of(edges)))
        ok = not faults if expected is None else any(f.startswith(expected) for f in faults)
        if not ok:
            failed += 1
            print(f"self-test: {what}: expected {expected or 'no fault'}, found {faults}")
    return failed


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    if len(argv) == 3 and argv[1] == "--dot":
        with open(argv[2]) as f:
            text = f.read()
    elif len(argv) == 2:
        text = graph_of_build(argv[1])
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    faults = check(read_graph(text))
    for fault in faults:
        print("layers: " + fault)
    if not faults:
        print(f"layers: {sum(1 for n in read_graph(text) if n in LAYERS)} libraries, every link points down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
