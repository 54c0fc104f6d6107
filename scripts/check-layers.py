#!/usr/bin/env python3
"""Fails on an #include that goes upward in the layer table (scripts/layers.txt).

Usage: scripts/check-layers.py [REPOSITORY]   (default: the one holding this script)
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
levels = {}
with open(os.path.join(root, 'scripts', 'layers.txt'), encoding='utf-8') as table:
    for line in table:
        line = line.split('#', 1)[0].split()
        if len(line) == 2:
            levels[line[1]] = int(line[0])


def layer_of(path):
    """The most specific folder of the table that holds path, or None."""
    best = None
    for folder in levels:
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best):
                best = folder
    return best


include = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
failures = []
unlisted = set()
for top in sorted(os.listdir(root)):
    if top.startswith('.') or top.startswith('build') or not os.path.isdir(os.path.join(root, top)):
        continue
    for folder, _, files in os.walk(os.path.join(root, top)):
        for name in files:
            if not name.endswith(('.h', '.cpp', '.def', '.inc')):
                continue
            path = os.path.relpath(os.path.join(folder, name), root)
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
                    if target is None or target == own or own.startswith(target + '/'):
                        continue
                    if levels[target] >= levels[own]:
                        failures.append(f'{path}:{number}: {own} (level {levels[own]}) includes '
                                        f'"{m.group(1)}" of {target} (level {levels[target]})')

for folder in sorted(unlisted):
    failures.append(f'{folder}: holds sources but is not in scripts/layers.txt')
for failure in failures:
    print(failure)
if failures:
    print(f'check-layers: {len(failures)} upward include(s) or unlisted folder(s)')
    sys.exit(1)
print('check-layers: every include goes down the layer table')
