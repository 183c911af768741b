#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Fails when a library links one in a layer above it, includes a header of a
library it does not link, or has a file in the folder of another layer.

Reads the link graph CMake writes with --graphviz. Each of the program's
libraries has a layer; a library may link its own layer or the ones below,
never one above, and no libraries may link in a loop. The engines' tests link
only their engine and what is under it. A new library must be given a layer
here before the check passes.

The includes are read from the sources: a header belongs to the library built
from the source of the same name (add_library in the CMakeLists.txt beside
it), or, holding records only, to the one HEADER_OWNERS names. A library's
sources and headers may include its own headers and those of the libraries it
links, directly or through others, so that a header needs no link to point
up a layer unseen.

  tools/check_layers.py BUILD_DIR     configure BUILD_DIR again with --graphviz and check
  tools/check_layers.py --dot FILE    check a graph already written (links only)
  tools/check_layers.py --self-test   check the checker on small graphs and trees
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
    "vinylox_app": TOP,
    "vinylox_mp3_player": PLAYERS,
    "vinylox_module_player": PLAYERS,
    "vinylox_cd_player": PLAYERS,
    "vinylox_list_views": PLAYERS,
    "vinylox_tag_list": PLAYERS,
    "vinylox_player_pieces": PLAYERS,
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
}

# Headers without a source of their own: the library whose layer they belong to.
HEADER_OWNERS = {
    "cdaudio/cd_drive.h": "vinylox_cd_engine",
    "core/console/console_state.h": "vinylox_console",
    "core/console/keys.h": "vinylox_console",
    "core/jukebox.h": "vinylox_services",
    "players/key_table.h": "vinylox_player_pieces",
    "core/now_playing.h": "vinylox_services",
    "core/settings.h": "vinylox_services",
    "players/mp3_turntable.h": "vinylox_mp3_player",
    "mp3/mpeg_engine_state.h": "vinylox_mpeg_engine",
    "platform/byte_view.h": "vinylox_platform",
    "platform/song_magic.h": "vinylox_platform",
}

# The folders of the program's libraries (tests, fuzz targets and benchmarks are programs).
SOURCE_FOLDERS = ("app", "cdaudio", "core", "library", "modules", "mp3", "platform", "players", "taginfo")

# The layer each folder holds: a library's sources lie in the folder of its layer, so
# that the folders show the layers (the engines and the song library keep a folder each).
FOLDER_LAYERS = {"app": TOP, "players": PLAYERS, "mp3": ENGINES, "modules": ENGINES, "cdaudio": ENGINES,
                 "library": ENGINES, "taginfo": ENGINES, "core": SERVICES, "core/mpris": SERVICES,
                 "core/console": CONSOLE, "platform": PLATFORM}

ADD_LIBRARY = re.compile(r"add_library\(\s*(\w+)\s+STATIC\s+([^)]*)\)")
# The program itself (app/) is checked as well; other programs have no layer.
ADD_EXECUTABLE = re.compile(r"add_executable\(\s*(\w+)\s+([^)]*)\)")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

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


def read_tree(top):
    """The program's files as {path: owning library} and {path: paths it includes}."""
    owners, includes = {}, {}
    for folder in SOURCE_FOLDERS:
        for here, _, files in os.walk(os.path.join(top, folder)):
            rel = os.path.relpath(here, top)
            if "CMakeLists.txt" in files:
                with open(os.path.join(here, "CMakeLists.txt")) as f:
                    text = f.read()
                    targets = list(ADD_LIBRARY.finditer(text))
                    targets += [m for m in ADD_EXECUTABLE.finditer(text) if m.group(1) in LAYERS]
                    for m in targets:
                        for source in m.group(2).split():
                            owners[os.path.join(rel, source)] = m.group(1)
            for name in files:
                if name.endswith((".h", ".cpp")):
                    with open(os.path.join(here, name)) as f:
                        includes[os.path.join(rel, name)] = INCLUDE.findall(f.read())
    for source, library in list(owners.items()):
        header = os.path.splitext(source)[0] + ".h"
        if header in includes:
            owners[header] = library
    owners.update(HEADER_OWNERS)
    return owners, includes


def check_folders(owners):
    """The faults of the files lying in a folder of another layer than their library's."""
    faults = []
    for path, library in sorted(owners.items()):
        folder = os.path.dirname(path)
        if library in LAYERS and FOLDER_LAYERS.get(folder) != LAYERS[library]:
            held = LAYER_NAMES.get(FOLDER_LAYERS.get(folder), "no layer")
            faults.append(f"{path} ({library}, {LAYER_NAMES[LAYERS[library]]}) lies in {folder}/, which holds {held}")
    return faults


def check_includes(links, owners, includes):
    """The faults of the includes, as lines of text."""
    faults = []
    for path in sorted(includes):
        if path.endswith(".h") and path not in owners:
            faults.append(f"{path} belongs to no library: give it one in HEADER_OWNERS of tools/check_layers.py")
        a = owners.get(path)
        if a not in LAYERS:
            continue
        reach = closure(links, a) | {a}
        for header in includes[path]:
            b = owners.get(header)
            if b is None or b in reach:
                continue
            if b in LAYERS and LAYERS[b] > LAYERS[a]:
                faults.append(f"{path} ({a}, {LAYER_NAMES[LAYERS[a]]}) includes {header} of {b}, a layer above "
                              f"({LAYER_NAMES[LAYERS[b]]})")
            else:
                faults.append(f"{path} ({a}) includes {header} of {b}, which {a} does not link")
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


def include_self_test():
    links = read_graph(dot_of([("vinylox_mp3_player", "vinylox_mpeg_engine"), ("vinylox_mp3_player", "vinylox_services"),
                               ("vinylox_mpeg_engine", "vinylox_platform"), ("vinylox_services", "vinylox_platform"),
                               ("vinylox_library", "vinylox_song_list"), ("vinylox", "vinylox_app")]))
    owners = {"players/mp3_player.cpp": "vinylox_mp3_player", "players/mp3_player.h": "vinylox_mp3_player",
              "mp3/mpeg_engine.cpp": "vinylox_mpeg_engine", "mp3/mpeg_engine.h": "vinylox_mpeg_engine",
              "core/jukebox.h": "vinylox_services", "platform/clock.h": "vinylox_platform",
              "library/song_list.h": "vinylox_song_list", "library/scan.h": "vinylox_library",
              "app/main.cpp": "vinylox", "app/startup.h": "vinylox_app"}
    good = {"players/mp3_player.cpp": ["players/mp3_player.h", "mp3/mpeg_engine.h", "platform/clock.h"],
            "players/mp3_player.h": ["core/jukebox.h"], "mp3/mpeg_engine.cpp": ["mp3/mpeg_engine.h", "platform/clock.h"],
            "mp3/mpeg_engine.h": [], "core/jukebox.h": [], "library/scan.h": ["library/song_list.h"],
            "app/main.cpp": ["app/startup.h"], "app/startup.h": []}
    cases = [
        ("includes pointing down the links", {}, None),
        ("a record header including one a layer above",
         {"core/jukebox.h": ["library/song_list.h"]},
         "core/jukebox.h (vinylox_services, services) includes library/song_list.h of vinylox_song_list, a layer above"),
        ("an engine's header including a player's", {"mp3/mpeg_engine.h": ["players/mp3_player.h"]},
         "mp3/mpeg_engine.h (vinylox_mpeg_engine, engines and library) includes players/mp3_player.h"),
        ("an engine's source including a library below that it does not link",
         {"mp3/mpeg_engine.cpp": ["core/jukebox.h"]},
         "mp3/mpeg_engine.cpp (vinylox_mpeg_engine) includes core/jukebox.h of vinylox_services, which"),
        ("a header of no library", {"players/mp3_turntable.h": []}, "players/mp3_turntable.h belongs to no library"),
        ("the program including a library it does not link", {"app/main.cpp": ["app/startup.h", "library/scan.h"]},
         "app/main.cpp (vinylox) includes library/scan.h of vinylox_library, which vinylox does not link"),
    ]
    failed = 0
    for what, changed, expected in cases:
        faults = check_includes(links, owners, {**good, **changed})
        ok = not faults if expected is None else any(f.startswith(expected) for f in faults)
        if not ok:
            failed += 1
            print(f"self-test: {what}: expected {expected or 'no fault'}, found {faults}")
    folder_cases = [
        ("every file in its layer's folder", {}, None),
        ("a player in an engine's folder", {"mp3/mp3_player.cpp": "vinylox_mp3_player"},
         "mp3/mp3_player.cpp (vinylox_mp3_player, players and views) lies in mp3/, which holds engines and library"),
        ("a service in a folder of no layer", {"misc/jukebox.h": "vinylox_services"},
         "misc/jukebox.h (vinylox_services, services) lies in misc/, which holds no layer"),
    ]
    for what, changed, expected in folder_cases:
        faults = check_folders({**owners, **changed})
        ok = not faults if expected is None else any(f.startswith(expected) for f in faults)
        if not ok:
            failed += 1
            print(f"self-test: {what}: expected {expected or 'no fault'}, found {faults}")
    return failed


def self_test():
    good = [("vinylox_app", "vinylox_mp3_player"), ("vinylox_mp3_player", "vinylox_mpeg_engine"),
            ("vinylox_mp3_player", "vinylox_list_views"), ("vinylox_mpeg_engine", "vinylox_platform"),
            ("mp3_tests", "vinylox_mpeg_engine"), ("mp3_tests", "GTest::gtest_main")]
    cases = [
        ("layers pointing down", good + [("mp3_tests", "vinylox_console")], None),
        ("an engine linking a player", good + [("vinylox_mpeg_engine", "vinylox_mp3_player")],
         "vinylox_mpeg_engine (engines and library) links vinylox_mp3_player, a layer above"),
        ("services linking the command loop", good + [("vinylox_services", "vinylox_app")],
         "vinylox_services (services) links vinylox_app"),
        ("a loop inside one layer", good + [("vinylox_list_views", "vinylox_mp3_player")],
         "vinylox_list_views links itself through a loop"),
        ("an engine's test linking a player", good + [("mp3_tests", "vinylox_mp3_player")],
         "mp3_tests links vinylox_mp3_player"),
        ("an engine's test linking another engine", good + [("mp3_tests", "vinylox_library")],
         "mp3_tests links vinylox_library"),
        ("a library without a layer", good + [("vinylox_app", "vinylox_extra")], "vinylox_extra has no layer"),
    ]
    failed = 0
    for what, edges, expected in cases:
        faults = check(read_graph(dot_of(edges)))
        ok = not faults if expected is None else any(f.startswith(expected) for f in faults)
        if not ok:
            failed += 1
            print(f"self-test: {what}: expected {expected or 'no fault'}, found {faults}")
    return failed + include_self_test()


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    if len(argv) == 3 and argv[1] == "--dot":
        with open(argv[2]) as f:
            text = f.read()
        tree = None
    elif len(argv) == 2:
        text = graph_of_build(argv[1])
        tree = read_tree(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    links = read_graph(text)
    faults = check(links) + (check_includes(links, *tree) + check_folders(tree[0]) if tree else [])
    for fault in faults:
        print("layers: " + fault)
    if not faults:
        print(f"layers: {sum(1 for n in links if n in LAYERS)} libraries, every link points down")
        if tree:
            print(f"layers: {len(tree[1])} files, every include is of a library linked, "
                  "every file in its layer's folder")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
