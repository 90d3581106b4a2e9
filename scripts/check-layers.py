#!/usr/bin/env python3
"""Fails when a folder reaches upward: an #include of a higher folder's header, a forward
declaration of a type that a higher folder defines, a CMake target that links a higher folder's
target, or a target that compiles another folder's sources; and when a file of app/ reaches into
the folder of a program it is not part of. The headers of catalogue/ and transfer/ do not name
the application object: they take plain values and a transfer context.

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

# Folders in app/ that hold one program each: only their own files use their headers.
PROGRAM_FOLDERS = ["app/tool", "app/helper", "app/browser"]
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
    return sorted(list(base.rglob("CMakeLists.txt")) + list(base.rglob("*.cmake")))


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def own_include_faults(folder, rel, kind, name):
    """Includes that the plain check above would pass: a project header in angle brackets, and
    any "../" path (from the file's folder, or up from an include directory)."""
    faults = []
    parts = name.split("/")
    if ".." in parts:
        faults.append(f"{rel}: includes {name} by a relative path; name it from the source root")
        resolved = pathlib.PurePosixPath(rel).parent.joinpath(name).as_posix().split("/")
        stack = []
        for part in resolved:
            if part == "..":
                if stack:
                    stack.pop()
            elif part not in ("", "."):
                stack.append(part)
        top = stack[0] if stack else ""
        if top in LAYERS and level(top) > level(folder):
            faults.append(f"{rel}: includes {name}, from {top}/ above {folder}/")
    elif kind == "<" and parts[0] in LAYERS and len(parts) > 1:
        if level(parts[0]) > level(folder):
            faults.append(f"{rel}: includes <{name}>, from {parts[0]}/ above {folder}/")
    return faults


# A source named up and out of its CMake file's folder: "../install/Page5.cpp", also after
# ${CMAKE_CURRENT_SOURCE_DIR}/ or ${CMAKE_CURRENT_LIST_DIR}/.
UP_SOURCE_PATH = re.compile(r'(?<![\w}/.-])(?:\$\{CMAKE_CURRENT_(?:SOURCE|LIST)_DIR\}/)?((?:\.\./)+)((?:[\w.-]+/)*)[\w.-]+\.(?:cpp|h|c)\b')


def foreign_source_faults(folder, rel, text):
    faults = []
    for ups, rest in UP_SOURCE_PATH.findall(text):
        depth = ups.count("../")
        # The CMake file's folder is one below the root (or deeper, for a nested list).
        base = pathlib.PurePosixPath(rel).parent.parts
        kept = list(base[:max(len(base) - depth, 0)])
        landed = (kept + [p for p in rest.split("/") if p])[:1]
        other = landed[0] if landed else ""
        if other != folder:
            faults.append(f"{rel}: compiles a source of {other or 'the root'}/ by ../; a target holds its own folder's files")
    return faults


# Names inside generator expressions ("$<$<BOOL:X>:ft_app_core>", "$<LINK_ONLY:ft_gui>"): the
# plain split sees one word of punctuation there, so every name-like piece is taken.
GENEX_NAME = re.compile(r'[\w.-]+')


def generator_expression_links(deps):
    names = []
    for word in deps.split():
        if "$<" in word:
            names.extend(GENEX_NAME.findall(word))
    return names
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
                for program in PROGRAM_FOLDERS:
                    if kind == '"' and name.startswith(program + "/") and not rel.startswith(program + "/"):
                        faults.append(f"{rel}: includes {name}, a part of the program in {program}/")
                faults.extend(own_include_faults(folder, rel, kind, name))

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
                for dep in deps.split() + generator_expression_links(deps):
                    dep_folder = owner.get(dep)
                    if dep_folder and level(dep_folder) > level(folder):
                        faults.append(f"{rel}: {target} links {dep}, from {dep_folder}/ above {folder}/")
            for other in SOURCE_PATH.findall(text):
                if other != folder:
                    faults.append(f"{rel}: compiles a source of {other}/; a target holds its own folder's files")
            faults.extend(foreign_source_faults(folder, rel, text))

    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} upward or foreign use(s) found", file=sys.stderr)
        return 1
    print(f"check-layers: {' -> '.join(LAYERS)}: no upward include, declaration or link")
    return 0


if __name__ == "__main__":
    sys.exit(main())
