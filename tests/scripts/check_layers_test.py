#!/usr/bin/env python3
"""scripts/check-layers.py run on small trees, each with one fault planted: the script must fail
and name the file; the same tree without the fault must pass."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent.parent / "scripts" / "check-layers.py"
LAYERS = ["platform", "resources", "config", "catalogue", "transfer", "wizard", "install",
          "gui", "settings", "app"]


def sound_tree(root):
    """One header, source and library per folder, each using only the folder below it."""
    below = None
    for folder in LAYERS:
        base = root / folder
        base.mkdir(parents=True)
        include = f'#include "{below}/{below.title()}.h"\n' if below else ""
        (base / f"{folder.title()}.h").write_text("#pragma once\n" + include)
        (base / f"{folder.title()}.cpp").write_text(f'#include "{folder}/{folder.title()}.h"\n#include <string>\n')
        link = f"target_link_libraries(ft_{folder} PUBLIC ft_{below})\n" if below else ""
        (base / "CMakeLists.txt").write_text(f"add_library(ft_{folder} STATIC {folder.title()}.cpp)\n" + link)
        below = folder


def run(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)


class PlantedFaults(unittest.TestCase):
    def test_sound_tree_passes(self):
        with tempfile.TemporaryDirectory() as tmp:
            sound_tree(pathlib.Path(tmp))
            result = run(tmp)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    # (name, file to write, text appended to it, words the fault's line must hold)
    CASES = [
        ("quoted include from above", "wizard/Wizard.cpp", '#include "install/Install.h"\n',
         "wizard/Wizard.cpp: includes install/Install.h"),
        ("angle-bracket include from above", "wizard/Wizard.cpp", "#include <install/Install.h>\n",
         "wizard/Wizard.cpp: includes <install/Install.h>"),
        ("relative include from above", "wizard/Wizard.h", '#include "../install/Install.h"\n',
         "wizard/Wizard.h: includes ../install/Install.h"),
        ("relative include in its own folder", "wizard/Wizard.cpp", '#include "../wizard/Wizard.h"\n',
         "by a relative path"),
        ("another folder's source by ../", "wizard/CMakeLists.txt",
         "target_sources(ft_wizard PRIVATE ../install/Install.cpp)\n",
         "wizard/CMakeLists.txt: compiles a source of install/ by ../"),
        ("another folder's source by the list's folder and ../", "wizard/CMakeLists.txt",
         "add_library(ft_extra STATIC ${CMAKE_CURRENT_SOURCE_DIR}/../platform/Platform.cpp)\n",
         "compiles a source of platform/ by ../"),
        ("another folder's source from the root", "wizard/CMakeLists.txt",
         "target_sources(ft_wizard PRIVATE ${PROJECT_SOURCE_DIR}/install/Install.cpp)\n",
         "compiles a source of install/"),
        ("link inside a generator expression", "wizard/CMakeLists.txt",
         "target_link_libraries(ft_wizard PRIVATE $<$<BOOL:ON>:ft_app>)\n",
         "ft_wizard links ft_app, from app/ above wizard/"),
        ("link inside a nested generator expression", "config/CMakeLists.txt",
         "target_link_libraries(ft_config PRIVATE $<LINK_ONLY:$<TARGET_NAME:ft_gui>>)\n",
         "ft_config links ft_gui, from gui/ above config/"),
        ("plain link from above", "wizard/CMakeLists.txt", "target_link_libraries(ft_wizard PRIVATE ft_gui)\n",
         "ft_wizard links ft_gui"),
        ("Qt in a logic folder", "transfer/Transfer.cpp", "#include <QString>\n", "stays free of Qt"),
    ]

    def test_each_planted_fault_fails_and_is_named(self):
        for name, file, text, expected in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                sound_tree(root)
                with open(root / file, "a") as out:
                    out.write(text)
                result = run(root)
                self.assertEqual(result.returncode, 1, f"{name}: passed\n{result.stdout}")
                self.assertIn(expected, result.stdout, name)

    def test_relative_paths_that_stay_below_are_not_upward(self):
        # A ../ include of a lower folder is refused for its form, not reported as upward.
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            sound_tree(root)
            with open(root / "install/Install.cpp", "a") as out:
                out.write('#include "../platform/Platform.h"\n')
            result = run(root)
            self.assertEqual(result.returncode, 1)
            self.assertIn("by a relative path", result.stdout)
            self.assertNotIn("above", result.stdout)


if __name__ == "__main__":
    unittest.main()
