#!/usr/bin/env python3
"""Holds the core's part folders to the directions ARCHITECTURE.md gives.

Each part of cmd/nodeprobe may include only the parts below it (a header is
named by its part: "probe/probe.h"), check_nodeprobe only what it links
without libcurl, and every part folder has its row in ARCHITECTURE.md's
source map. Tests beside the code may include anything.
"""
import pathlib
import re
import sys

# The parts each part's code may include, its own among them.
ALLOWED = {
    "common": {"common"},
    "command": {"common", "command"},
    "probe": {"common", "probe"},
    "checks": {"common", "command", "probe", "checks"},
    "console": {"common", "console", "checks/findings.h"},
}
# check_nodeprobe links nodeprobe_base (the console output and the error
# texts) and may include header-only pieces of common/.
PLUGIN_ALLOWED = {"common", "console/console.h", "checks/runner_unit_state.h"}

INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def allowed(include, permitted):
    part = include.split("/", 1)[0]
    return include in permitted or (part in permitted and "/" in include)


def check_core(core, failures):
    for folder in sorted(p for p in core.iterdir() if p.is_dir()):
        if folder.name not in ALLOWED:
            failures.append(f"{folder}: a part folder the layout test does not know")
            continue
        for source in sorted(folder.glob("*.[ch]*")):
            if source.name.endswith("_test.cc"):
                continue
            for include in INCLUDE.findall(source.read_text()):
                if "/" in include and not allowed(include, ALLOWED[folder.name]):
                    failures.append(f"{source}: includes {include}, above its part")
                elif "/" not in include:
                    failures.append(f"{source}: includes {include} without its part")


def check_plugin(plugin, failures):
    for source in sorted(plugin.glob("*.[ch]*")):
        if source.name.endswith("_test.cc"):
            continue
        for include in INCLUDE.findall(source.read_text()):
            if "/" in include and not allowed(include, PLUGIN_ALLOWED):
                failures.append(f"{source}: includes {include}, which check_nodeprobe does not link")


def check_map(core, architecture, failures):
    text = architecture.read_text()
    for folder in sorted(p for p in core.iterdir() if p.is_dir()):
        if f"| `cmd/nodeprobe/{folder.name}/` |" not in text:
            failures.append(f"{architecture}: no row for cmd/nodeprobe/{folder.name}/ in the source map")


def main():
    root = pathlib.Path(sys.argv[1])
    failures = []
    check_core(root / "cmd/nodeprobe", failures)
    check_plugin(root / "cmd/check_nodeprobe", failures)
    check_map(root / "cmd/nodeprobe", root / "ARCHITECTURE.md", failures)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
