#!/usr/bin/env python3
"""Cases of the layer check, each a small source tree in a temporary folder."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# (file, its text, the problem expected, or None when the include is allowed)
CASES = [
    ("comm/Main.cpp", '#include "model/Vocabolario.h"\n', None),
    ("device/tesk/Tesk.cpp", '#include "comm/MainApi.h"\n#include "plc/Build.h"\n', None),
    ("app/Shell.cpp", '#include "widgets/Dlg.h"\n#include "device/tesk/Tesk.h"\n#include <QWidget>\n', None),
    ("platform/Registry.cpp", '#include "xml/XmlDocument.h"\n', None),
    ("compiler/Parser.y", '%{\n#include "platform/StrPrintf.h"\n#include "Tokens.def"\n%}\n', None),
    ("comm/Main.cpp", '#include "comm/detail/Records.h"\n', None),
    ("comm/sub/Part.cpp", '#include "../Main.h"\n', None),
    ("comm/tests/MainTest.cpp", '#include "tools/devsim/Sim.h"\n#include "device/tesk/Tesk.h"\n', None),
    ("scope/tests/OscTest.cpp", '#include "testsupport/gui/OscSheetFixture.h"\n', None),
    ("comm/Main.cpp", '#include <sys/stat.h>\n#include <vector>\n', None),
    # Upwards, sideways, the independent programs, the test side, private headers, Qt below the GUI.
    ("comm/Main.cpp", '#include "device/tesk/Tesk.h"\n', "comm/ may not use device/"),
    ("model/Cell.h", '  #  include "comm/Main.h"\n', "model/ may not use comm/"),
    ("xml/Xml.cpp", '#include "platform/Folders.h"\n', "xml/ may not use platform/"),
    ("graph/Plot.cpp", '#include "plc/Build.h"\n', "graph/ may not use plc/"),
    ("scope/Page.cpp", '#include "app/DlgMessageBox.h"\n', "scope/ may not use app/"),
    ("scope/Page.cpp", '#include "tuning/Page.h"\n', "scope/ may not use tuning/"),
    ("widgets/Ctl.cpp", '#include "plcui/Editor.h"\n', "widgets/ may not use plcui/"),
    ("device/tesk/Tesk.cpp", '#include "ui/Dialog.h"\n', "device/ may not use ui/"),
    ("plc/Build.cpp", '#include "compiler/Driver.h"\n', "plc/ may not use compiler/"),
    ("compiler/Driver.cpp", '#include "model/Cell.h"\n', "compiler/ may not use model/"),
    ("bridgelib/Lib.cpp", '#include "comm/Channel.h"\n', "bridgelib/ may not use comm/"),
    ("app/Shell.cpp", '#include "tools/devsim/Sim.h"\n', "product code never uses tools/"),
    ("device/tesk/Tesk.cpp", '#include "testsupport/TeskFixture.h"\n', "product code never uses testsupport/"),
    ("device/tesk/Tesk.cpp", '#include "comm/detail/Records.h"\n', "a header private to comm/"),
    ("comm/Codes.def", '#include "../device/tesk/Tesk.h"\n', "comm/ may not use device/"),
    ("avrsupply/Page.l", '#include "drivesetup/Sheet.h"\n', "avrsupply/ may not use drivesetup/"),
    ("device/tesk/Tesk.h", "#include <QString>\n", "Qt header <QString> in device/"),
    ("comm/Main.cpp", "#include <QtCore/QObject>\n", "Qt header <QtCore/QObject> in comm/"),
    # device/ in its concern folders: a module beside them, an unknown folder, an include without one.
    ("device/motion/MotionRun.cpp", '#include "device/tesk/Tesk.h"\n#include "device/values/ValueText.h"\n', None),
    ("device/MotionRun.cpp", '#include "comm/MainApi.h"\n', "device/ keeps its modules in its concern folders"),
    ("device/misc/Helper.cpp", '#include "comm/MainApi.h"\n', "device/misc/ is not one of device/'s concern folders"),
    ("scope/Page.cpp", '#include "device/OscVars.h"\n', "name device/'s concern folder"),
]
# Every page folder builds on widgets/ and ui/ and the layers below; the shell above the pages, which
# opens them, is out of their reach, as it is for widgets/.
PAGES = ["drivesetup", "scope", "tuning", "plcui", "avrsupply"]
CASES += [(f"{page}/Page.cpp", '#include "widgets/DlgMessageBox.h"\n#include "ui/Dialog.h"\n#include "device/tesk/Tesk.h"\n', None)
          for page in PAGES]
CASES += [(f"{page}/Page.h", '#include "app/MainFrame.h"\n', f"{page}/ may not use app/") for page in PAGES]
CASES.append(("widgets/DlgMessageBox.cpp", '#include "app/QtPromptHandler.h"\n', "widgets/ may not use app/"))
# The windows take the drive from the device object alone; the shell may still open the core's dialogs.
WINDOWS = PAGES + ["widgets", "ui"]
CASES += [(f"{window}/Page.cpp", '#include "comm/MainApi.h"\n', f"{window}/ reaches the drive through the device object")
          for window in WINDOWS]
CASES.append(("app/DlgConnect.h", '#include "comm/TesksWnd.h"\n', None))


def run_case(path, text):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "comm"), exist_ok=True)
        with open(os.path.join(root, "comm", "Main.h"), "w") as f:
            f.write("#pragma once\n")
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
        return check_layers.check(root)


def main():
    failures = 0
    for path, text, expected in CASES:
        problems = run_case(path, text)
        if expected is None:
            ok = not problems
        else:
            ok = len(problems) == 1 and expected in problems[0] and problems[0].startswith(path + ":")
        if not ok:
            failures += 1
            print(f"FAIL {path}: {text.strip()!r}: expected {expected!r}, got {problems}")
    # The program's exit code tells a build that a tree breaks the layers.
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "model"))
        with open(os.path.join(root, "model", "Cell.cpp"), "w") as f:
            f.write('#include "device/tesk/Tesk.h"\n')
        if check_layers.main(["check_layers.py", root]) != 1:
            failures += 1
            print("FAIL exit code of a tree with a wrong include")
    print(f"{len(CASES) + 1 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
