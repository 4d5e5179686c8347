#!/usr/bin/env python3
"""Keeps the layout of the program's code: every folder includes only itself and the folders
below it, and no files include each other in a loop, between folders or inside one.

The folders, from the top:  app -> {ui, pipeline} -> ledger -> journal -> keys -> state ->
console -> files -> platform. ui and pipeline sit side by side and include neither each other nor app.
cipher is a leaf: it includes nothing outside itself, and the folders from state up use it.

A file and its header are one module ("journal/format" is format.h with format.cpp); a loop
is a set of modules that reach each other through their includes. Prints every finding and
exits 1 when there is one.
"""
import os
import re
import sys

# Higher numbers sit higher; folders of one rank do not include each other.
RANKS = {
    "app": 10,
    "ui": 9,
    "pipeline": 9,
    "ledger": 8,
    "journal": 7,
    "keys": 6,
    "state": 5,
    "console": 4,
    "files": 3,
    "platform": 2,
    "cipher": 1,
}
CIPHER_USERS_FROM = RANKS["state"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def allowed(source, target):
    if source == target:
        return True
    if source == "cipher":
        return False
    if target == "cipher":
        return RANKS[source] >= CIPHER_USERS_FROM
    return RANKS[target] < RANKS[source]


def modules(root):
    """Maps each module to the modules its files include."""
    graph = {}
    for folder in RANKS:
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            module = folder + "/" + os.path.splitext(name)[0]
            with open(os.path.join(path, name), encoding="utf-8") as f:
                text = f.read()
            graph.setdefault(module, set())
            for included in INCLUDE.findall(text):
                graph[module].add((name, os.path.splitext(included)[0]))
    return graph


def loops(edges):
    """The strongly connected sets of more than one module (Tarjan's algorithm)."""
    index, low, on, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    findings = []
    graph = modules(root)
    edges = {}
    for module, includes in sorted(graph.items()):
        source = module.split("/")[0]
        for name, target_module in sorted(includes):
            target = target_module.split("/")[0]
            if target not in RANKS or "/" not in target_module or ".." in target_module:
                findings.append(f"{source}/{name}: includes \"{target_module}\", which is no module of the program")
                continue
            if not allowed(source, target):
                findings.append(f"{source}/{name}: includes {target_module}.h: {source}/ may not include {target}/")
            if target_module != module:
                edges.setdefault(module, set()).add(target_module)
    for group in loops(edges):
        findings.append("modules that include each other in a loop: " + ", ".join(group))
    for entry in sorted(os.listdir(root)):
        path = os.path.join(root, entry)
        if os.path.isdir(path) and entry not in RANKS and entry not in ("tests", "bench") and not entry.startswith(("build", ".")):
            if any(n.endswith((".cpp", ".h")) for n in os.listdir(path)):
                findings.append(f"{entry}/: a folder of code outside the layout")
    for line in findings:
        print(line)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
