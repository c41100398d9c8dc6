#!/usr/bin/env python3
"""Fails when product code includes across the layers of the architecture.

Reads every #include of the product folders (.cpp, .h, .def, .y, .l; tests/ excluded) and reports:
  - an include of a folder that the including folder's layer may not use;
  - any include of tools/ or testsupport/ (the simulator, the helper programs and the tests' fixtures
    are test-side only);
  - an include of another folder's private header (a header under a folder's detail/);
  - a Qt header in a folder that must stay free of Qt;
  - a device/ module outside device/'s concern folders, or an include of device/ that names no folder;
  - an include of comm/ in a window folder (windows reach the drive through the device object).
Usage: check_layers.py SOURCE_ROOT
"""
import os
import re
import sys

# Rows of the layer diagram, top first. A folder may use the folders of the rows below its own,
# never its own row's peers or a row above. The independent programs use only xml and platform, and
# nothing uses them.
ROWS = [
    ["app"],
    ["drivesetup", "scope", "tuning", "plcui", "avrsupply"],
    ["widgets"],
    ["ui"],
    ["device"],
    ["graph", "plc"],
    ["comm"],
    ["model"],
    ["platform"],
    ["xml"],  # the platform layer writes its settings with the XML library
]
INDEPENDENT = {"compiler": {"xml", "platform"}, "assembler": {"xml", "platform"}, "bridgelib": {"xml", "platform"}}
NO_QT = {"xml", "platform", "model", "comm", "device", "graph", "plc", "compiler", "assembler", "bridgelib"}
TEST_SIDE = {"tools", "testsupport"}
PRIVATE_FOLDER = "detail"
# device/ is one library in folders of one concern each; its modules live in them, not beside them.
DEVICE_FOLDERS = {"tesk", "motion", "drivesetup", "scope", "tuning", "motors", "firmware", "files", "description",
                  "values", "hostlink", "avrsupply"}
# The windows reach the drive only through the device object, never through the communication core
# below it; the shell (app/) still does for its connection and bus dialogs.
WINDOWS = {"drivesetup", "scope", "tuning", "plcui", "avrsupply", "widgets", "ui"}
BEHIND_DEVICE = {"comm"}
EXTENSIONS = (".cpp", ".h", ".def", ".y", ".l")
SKIPPED = {"tests", "build"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^(Q[A-Z][A-Za-z]*|Qt[A-Za-z]*/.*|Qsci/.*)$")


def allowed_folders():
    allowed = {}
    for index, row in enumerate(ROWS):
        below = {folder for lower in ROWS[index + 1:] for folder in lower}
        for folder in row:
            allowed[folder] = below
    allowed.update(INDEPENDENT)
    return allowed


ALLOWED = allowed_folders()
PRODUCT = set(ALLOWED)


def product_files(root):
    for folder in sorted(PRODUCT):
        top = os.path.join(root, folder)
        for directory, subdirs, files in os.walk(top):
            subdirs[:] = sorted(d for d in subdirs if d not in SKIPPED and not d.startswith("."))
            for name in sorted(files):
                if name.endswith(EXTENSIONS):
                    yield folder, os.path.join(directory, name)


def included_folder(root, source, path):
    """The top folder and the path below it that an include names, or (None, None) for a system header."""
    parts = path.replace("\\", "/").split("/")
    here = os.path.dirname(source)
    if len(parts) == 1 or parts[0] in (".", ".."):
        resolved = os.path.normpath(os.path.join(here, path))
        relative = os.path.relpath(resolved, root).split(os.sep)
        if relative[0] != ".." and (len(parts) > 1 or os.path.exists(resolved)):
            return relative[0], "/".join(relative[1:])
        return None, None
    if parts[0] in PRODUCT or parts[0] in TEST_SIDE:
        return parts[0], "/".join(parts[1:])
    return None, None


def check(root):
    problems = []
    for folder, source in product_files(root):
        shown = os.path.relpath(source, root)
        if folder == "device":
            inside = os.path.relpath(source, os.path.join(root, "device")).split(os.sep)
            if len(inside) == 1:
                problems.append(f"{shown}: device/ keeps its modules in its concern folders, not beside them")
            elif inside[0] not in DEVICE_FOLDERS:
                problems.append(f"{shown}: device/{inside[0]}/ is not one of device/'s concern folders")
        with open(source, encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                path = match.group(2)
                if folder in NO_QT and QT_HEADER.match(path):
                    problems.append(f"{shown}:{number}: Qt header <{path}> in {folder}/, which stays free of Qt")
                    continue
                target, inner = included_folder(root, source, path)
                if target == "device" and "/" not in inner:
                    problems.append(f"{shown}:{number}: includes {path}: name device/'s concern folder")
                    continue
                if target is None or target == folder:
                    continue
                if target in TEST_SIDE:
                    problems.append(f"{shown}:{number}: includes {path}: product code never uses {target}/")
                elif PRIVATE_FOLDER in inner.split("/")[:-1]:
                    problems.append(f"{shown}:{number}: includes {path}, a header private to {target}/")
                elif folder in WINDOWS and target in BEHIND_DEVICE:
                    problems.append(f"{shown}:{number}: includes {path}: {folder}/ reaches the drive through the "
                                    f"device object, not {target}/")
                elif target not in ALLOWED[folder]:
                    problems.append(f"{shown}:{number}: includes {path}: {folder}/ may not use {target}/")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    problems = check(argv[1])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} includes break the layers")
        return 1
    print("layers: every include of product code is allowed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
