#!/usr/bin/env python3
"""Checks the layer table (scripts/layers.txt) against the includes and the
link graph of the tree.

Fails on:
- an #include of a file of a folder whose level is not lower than the
  including folder's (a folder includes its own files, those of the other
  folders of its library, and lower levels only);
- a folder holding sources that no row lists;
- a CMake library target without a row, or a row naming no library target;
- a library whose CMakeLists.txt is not in one of its row's folders;
- a library linking a library of its own level or higher (an upward link);
- a cycle in the link graph of the libraries;
- a test executable of tests/FOLDER linking, itself or through a support
  library of tests/, a library above the level of FOLDER (the highest level
  of FOLDER's layer and of the layers of the folders under it): the tests of a layer
  link that layer's library and what is below it. The links still needed
  above are rows of scripts/test-links-above.txt ("EXECUTABLE LIBRARY",
  each with its reason); a row that no longer matches a link fails too, so
  the list only shrinks.

The link graph is read from the targets' link lists: every add_library and
target_link_libraries of the tree's CMakeLists.txt files (entries that are no
library of the tree, such as PNG::PNG, are outside the table and skipped).

Usage: scripts/check-layers.py [REPOSITORY]   (default: the one holding this script)
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
failures = []

# ---- The table: LEVEL TARGET FOLDER... (TARGET "-" for folders of programs) ----
levels = {}          # folder -> level
folder_target = {}   # folder -> target or None
target_rows = {}     # target -> (level, [folders])
with open(os.path.join(root, 'scripts', 'layers.txt'), encoding='utf-8') as table:
    for number, line in enumerate(table, 1):
        fields = line.split('#', 1)[0].split()
        if not fields:
            continue
        if len(fields) < 3 or not fields[0].isdigit():
            failures.append(f'scripts/layers.txt:{number}: expected "LEVEL TARGET FOLDER..."')
            continue
        level, target, folders = int(fields[0]), fields[1], fields[2:]
        if target != '-':
            if target in target_rows:
                failures.append(f'scripts/layers.txt:{number}: target {target} has a second row')
            target_rows[target] = (level, folders)
        for folder in folders:
            if folder in levels:
                failures.append(f'scripts/layers.txt:{number}: folder {folder} has a second row')
            levels[folder] = level
            folder_target[folder] = None if target == '-' else target


def layer_of(path):
    """The most specific folder of the table that holds path, or None."""
    best = None
    for folder in levels:
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def source_dirs():
    for top in sorted(os.listdir(root)):
        if top.startswith('.') or top.startswith('build') or top == 'testdata' \
                or not os.path.isdir(os.path.join(root, top)):
            continue   # testdata: fixtures, such as the small trees this check is tested on
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            yield folder, sorted(files)


# ---- Includes ----
include = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
unlisted = set()
cmake_files = []
for folder, files in source_dirs():
    for name in files:
        path = os.path.relpath(os.path.join(folder, name), root)
        if name == 'CMakeLists.txt':
            cmake_files.append(path)
        if not name.endswith(('.h', '.cpp', '.def', '.inc')):
            continue
        own = layer_of(path)
        if own is None:
            unlisted.add(os.path.dirname(path))
            continue
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as source:
            for number, text in enumerate(source, 1):
                m = include.match(text)
                if m is None or '/' not in m.group(1):
                    continue
                target = layer_of(m.group(1))
                if target is None or target == own:
                    continue
                if folder_target[own] is not None and folder_target[own] == folder_target[target]:
                    continue   # folders of one library
                if levels[target] >= levels[own]:
                    failures.append(f'{path}:{number}: {own} (level {levels[own]}) includes '
                                    f'"{m.group(1)}" of {target} (level {levels[target]})')
for folder in sorted(unlisted):
    failures.append(f'{folder}: holds sources but is not in scripts/layers.txt')

# ---- Link graph ----
comment = re.compile(r'#[^\n]*')
call = re.compile(r'\b(add_library|add_executable|nimbo_add_test_executable|target_link_libraries)\s*\(([^)]*)\)',
                  re.S)
keywords = {'PUBLIC', 'PRIVATE', 'INTERFACE', 'STATIC', 'SHARED', 'OBJECT', 'MODULE', 'LINK_PUBLIC',
            'LINK_PRIVATE', 'LINK_INTERFACE_LIBRARIES', 'EXCLUDE_FROM_ALL'}
libraries = {}   # target -> CMakeLists.txt that adds it
links = {}       # target -> {linked target: CMakeLists.txt of the link}
executables = {} # test executable of tests/ -> CMakeLists.txt that adds it
for path in cmake_files:
    with open(os.path.join(root, path), encoding='utf-8') as f:
        text = comment.sub('', f.read())
    for kind, args in call.findall(text):
        words = args.split()
        if not words:
            continue
        if words[0].startswith('$'):
            continue   # the insides of a CMake function
        if kind == 'add_library':
            libraries[words[0]] = path
        elif kind in ('add_executable', 'nimbo_add_test_executable'):
            if path.startswith('tests/'):
                executables[words[0]] = path
        else:
            entry = links.setdefault(words[0], {})
            for word in words[1:]:
                if word not in keywords:
                    entry.setdefault(word, path)

for target, path in sorted(libraries.items()):
    if target not in target_rows:
        failures.append(f'{path}: library {target} has no row in scripts/layers.txt')
        continue
    folder = os.path.dirname(path)
    if folder not in target_rows[target][1]:
        failures.append(f'{path}: library {target} is made outside its folders {target_rows[target][1]}')
for target in sorted(target_rows):
    if target not in libraries:
        failures.append(f'scripts/layers.txt: {target} is no library of the tree')

for target in sorted(links):
    if target not in libraries or target not in target_rows:
        continue   # programs: their folders' levels hold them above what they link
    level = target_rows[target][0]
    for linked, path in sorted(links[target].items()):
        if linked not in libraries or linked not in target_rows:
            continue
        if target_rows[linked][0] >= level:
            failures.append(f'{path}: {target} (level {level}) links {linked} (level {target_rows[linked][0]})')

# ---- Test executables: the library of their layer and below ----
allowed_above = {}   # (executable, library) -> line of scripts/test-links-above.txt
exceptions_path = os.path.join(root, 'scripts', 'test-links-above.txt')
if os.path.exists(exceptions_path):
    with open(exceptions_path, encoding='utf-8') as table:
        for number, line in enumerate(table, 1):
            fields = line.split('#', 1)[0].split()
            if not fields:
                continue
            if len(fields) != 2:
                failures.append(f'scripts/test-links-above.txt:{number}: expected "EXECUTABLE LIBRARY"')
                continue
            allowed_above[(fields[0], fields[1])] = number


def linked_closure(target, seen):
    """The libraries of the table that target links, looking through the
    support libraries of tests/ (they stand for what they link)."""
    found = {}
    for linked, path in links.get(target, {}).items():
        if linked not in libraries or linked in seen:
            continue
        seen.add(linked)
        if libraries[linked].startswith('tests/'):
            for deeper, (_, via) in linked_closure(linked, seen).items():
                found.setdefault(deeper, (path, f' through {linked}' + via))
        else:
            found.setdefault(linked, (path, ''))
    return found


used_above = set()
for executable, path in sorted(executables.items()):
    # tests/FOLDER tests FOLDER's layer and the layers of the folders under
    # it (tests/net: net, net/mime and net/http): the highest of them.
    folder = os.path.dirname(path)[len('tests/'):]
    own = layer_of(folder)
    covered = [f for f in levels if folder_target[f] is not None and (f == folder or f.startswith(folder + '/'))]
    if own is not None and folder_target[own] is not None:
        covered.append(own)
    if not covered:
        continue   # tests of the whole program (hostile inputs, conformance suites)
    tested = max(covered, key=lambda f: levels[f])
    level = levels[tested]
    for linked, (link_path, via) in sorted(linked_closure(executable, set()).items()):
        if linked not in target_rows or target_rows[linked][0] <= level:
            continue
        if (executable, linked) in allowed_above:
            used_above.add((executable, linked))
            continue
        failures.append(f'{link_path}: test executable {executable} of {tested} (level {level}) links '
                        f'{linked} (level {target_rows[linked][0]}){via}')
for key, number in sorted(allowed_above.items(), key=lambda item: item[1]):
    if key not in used_above:
        failures.append(f'scripts/test-links-above.txt:{number}: {key[0]} no longer links {key[1]} '
                        f'above its layer: remove the row')

# Depth-first walk of the library links; a link back to a library on the
# walk's path closes a cycle.
state = {}
path_stack = []
cycles = []


def walk(target):
    state[target] = 'open'
    path_stack.append(target)
    for linked in sorted(links.get(target, {})):
        if linked not in libraries:
            continue
        if state.get(linked) == 'open':
            cycles.append(path_stack[path_stack.index(linked):] + [linked])
        elif linked not in state:
            walk(linked)
    path_stack.pop()
    state[target] = 'done'


for target in sorted(libraries):
    if target not in state:
        walk(target)
for cycle in cycles:
    failures.append('link cycle: ' + ' -> '.join(cycle))

for failure in failures:
    print(failure)
if failures:
    print(f'check-layers: {len(failures)} upward include(s) or link(s), link cycle(s) or table fault(s)')
    sys.exit(1)
print(f'check-layers: every include and every link of {len(libraries)} libraries and {len(executables)} test '
      f'executables goes down the layer table')
