#!/usr/bin/env python3
"""Fails when a folder reaches upward: an #include of a higher folder's header, a forward
declaration of a type that a higher folder defines, a CMake target that links a higher folder's
target, or a target that compiles another folder's sources. The headers of catalogue/ and
transfer/ do not name the application object: they take plain values and a transfer context.

The folders, bottom first, are listed in LAYERS; a folder may use its own files and those of
any folder listed before it. Tests and benchmarks may use everything and are not checked.

    scripts/check-layers.py [SOURCE_DIR]
"""
import pathlib
import re
import sys

LAYERS = ["platform", "resources", "config", "catalogue", "transfer", "wizard", "install",
          "gui", "settings", "app"]
# Logic folders stay free of Qt; the page reader is the one Qt WebEngine piece below the dialogs.
QT_FREE = ["platform", "resources", "config", "catalogue", "transfer", "wizard", "install"]
QT_ALLOWED = {"wizard/WebPageDocument.h", "wizard/WebPageDocument.cpp"}

# Headers that must not name a type of a lower folder that holds all of the configuration: the
# catalogue and the transfers are handed what they need, so that a transfer cannot reach state
# that the dialogs change while it runs.
KEPT_OUT_OF_HEADERS = {"catalogue": ["CFreshtrackApp"], "transfer": ["CFreshtrackApp"]}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
TARGET = re.compile(r'\b(?:add_library|add_executable)\(\s*([\w.-]+)')
LINK = re.compile(r'\btarget_link_libraries\(\s*([\w.-]+)([^)]*)\)', re.S)
# A definition of a class, struct or enum (a body or a base follows the name), and a forward
# declaration (the name and a semicolon), at namespace level: the code does not indent inside a
# namespace, and nested types are indented.
DEFINITION = re.compile(r'^(?:class|struct|enum\s+class|enum)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\s*(?:final\s*)?[:{]',
                        re.M)
FORWARD = re.compile(r'^(?:class|struct|enum\s+class|enum)\s+([A-Za-z_]\w*)\s*(?::\s*[\w:]+\s*)?;', re.M)
SOURCE_PATH = re.compile(r'\$\{(?:PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}/([\w.-]+)/[^\s)]+\.(?:cpp|h)\b')


def level(folder):
    return LAYERS.index(folder)


def cmake_files(root, folder):
    base = root / folder
    return sorted(list(base.glob("CMakeLists.txt")) + list(base.glob("*.cmake")))


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def strip_cpp_comments(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    return re.sub(r'//[^\n]*', '', text)


def defining_folders(root):
    """Type name -> the folders whose headers define it."""
    defined = {}
    for folder in LAYERS:
        for path in sorted((root / folder).rglob("*.h")):
            for name in DEFINITION.findall(strip_cpp_comments(path.read_text(encoding="utf-8", errors="replace"))):
                defined.setdefault(name, set()).add(folder)
    return defined


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = []
    defined = defining_folders(root)

    for folder in LAYERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            rel = path.relative_to(root).as_posix()
            text = path.read_text(encoding="utf-8", errors="replace")
            code = strip_cpp_comments(text)
            for name in FORWARD.findall(code):
                # A type of the same name defined at or below this folder is the one meant.
                homes = defined.get(name, set())
                if homes and all(level(home) > level(folder) for home in homes):
                    above = ", ".join(sorted(h + "/" for h in homes))
                    faults.append(f"{rel}: declares {name}, a type of {above} above {folder}/")
            if path.suffix == ".h":
                for name in KEPT_OUT_OF_HEADERS.get(folder, []):
                    if re.search(r'\b' + name + r'\b', code):
                        faults.append(f"{rel}: names {name}; {folder}/ is handed what it needs, not the application object")
            for kind, name in INCLUDE.findall(text):
                top = name.split("/", 1)[0]
                if kind == '"' and top in LAYERS and level(top) > level(folder):
                    faults.append(f"{rel}: includes {name}, from {top}/ above {folder}/")
                if kind == "<" and folder in QT_FREE and name.startswith("Q") and rel not in QT_ALLOWED:
                    faults.append(f"{rel}: includes <{name}>; {folder}/ is logic and stays free of Qt")

    owner = {}
    for folder in LAYERS:
        for path in cmake_files(root, folder):
            for target in TARGET.findall(strip_comments(path.read_text(encoding="utf-8"))):
                owner[target] = folder

    for folder in LAYERS:
        for path in cmake_files(root, folder):
            rel = path.relative_to(root).as_posix()
            text = strip_comments(path.read_text(encoding="utf-8"))
            for target, deps in LINK.findall(text):
                if owner.get(target) != folder:
                    faults.append(f"{rel}: links target {target}, which is not defined in {folder}/")
                for dep in deps.split():
                    dep_folder = owner.get(dep)
                    if dep_folder and level(dep_folder) > level(folder):
                        faults.append(f"{rel}: {target} links {dep}, from {dep_folder}/ above {folder}/")
            for other in SOURCE_PATH.findall(text):
                if other != folder:
                    faults.append(f"{rel}: compiles a source of {other}/; a target holds its own folder's files")

    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} upward or foreign use(s) found", file=sys.stderr)
        return 1
    print(f"check-layers: {' -> '.join(LAYERS)}: no upward include, declaration or link")
    return 0


if __name__ == "__main__":
    sys.exit(main())
