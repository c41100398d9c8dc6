#!/usr/bin/env python3
"""Generates the shipped target descriptions from the one instruction table below.

    python3 gen_targets.py            writes Compiler.xml and CompilerFixture.xml beside this script, and
                                      the build script and target of ../devices/ServoDrive_1201.xml and
                                      ../devices/ServoDrive_1301.xml
    python3 gen_targets.py --check    fails when the written files differ from what the table gives

The table is the only place where opcodes and operand layouts live; VM.md describes what each opcode
does. To add an instruction: add a row to INSTRUCTIONS (or a type to a TYPE_SET), run the script and
commit the table together with both generated files.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# name, type code (operand byte of every typed instruction), size in bits, alignment in bytes,
# immediate width in bytes.
TYPES = [
    ("BOOL", 0x00, 1, 1, 1),
    ("SINT", 0x01, 8, 1, 1),
    ("USINT", 0x02, 8, 1, 1),
    ("BYTE", 0x03, 8, 1, 1),
    ("INT", 0x04, 16, 2, 2),
    ("UINT", 0x05, 16, 2, 2),
    ("WORD", 0x06, 16, 2, 2),
    ("DINT", 0x07, 32, 4, 4),
    ("UDINT", 0x08, 32, 4, 4),
    ("DWORD", 0x09, 32, 4, 4),
    ("LINT", 0x0A, 64, 4, 8),
    ("ULINT", 0x0B, 64, 4, 8),
    ("LWORD", 0x0C, 64, 4, 8),
    ("REAL", 0x0D, 32, 4, 4),
    ("LREAL", 0x0E, 64, 4, 8),
]
TYPE_CODE = {t[0]: t[1] for t in TYPES}
IMM_WIDTH = {t[0]: t[4] for t in TYPES}

ALL = [t[0] for t in TYPES]
NOT_BOOL = [t for t in ALL if t != "BOOL"]
INTEGERS = ["SINT", "USINT", "BYTE", "INT", "UINT", "WORD", "DINT", "UDINT", "DWORD", "LINT", "ULINT", "LWORD"]
LOGIC = ["BOOL"] + INTEGERS
SELECTOR = ["BOOL"] + INTEGERS

# Frame memory runs from 0x300000 to the end of the 24-bit address space and also holds the return
# stack: what is left beside the largest return stack (RETURNSTACK maxsize) is what program frames may use.
LOCAL_BYTES = 0x1000000 - 0x300000 - 4096
# Memory areas: assembly word, AREA name, code (the area byte of memory operands and the "segment" of
# variables in the debug information), segment (base address), size in bytes.
AREAS = [
    # word     AREA name   code  segment    size
    (None,     "ABSOLUTE", 0x00, None,      None),
    ("global", "GLOBAL",   0x01, 0x100000,  0x8000),
    ("retain", "RETAIN",   0x02, 0x200000,  0x0800),
    (None,     "INPUT",    0x03, 0x010000,  0x0400),
    (None,     "OUTPUT",   0x04, 0x020000,  0x0400),
    (None,     "MEMORY",   0x05, 0x030000,  0x1000),
    ("local",  "LOCAL",    0x06, None,      LOCAL_BYTES),
]
# Operand forms of the memory instructions: key suffix and area byte. ADDR is an absolute address
# (variables located with AT: INPUT, OUTPUT and MEMORY lie at their segments).
MEMORY_FORMS = [("LOCAL", 0x06), ("GLOBAL", 0x01), ("RETAIN", 0x02), ("ADDR", 0x00)]

# Operand layouts, written as instruction-template text after the opcode and type bytes.
# All multi-byte fields are little-endian (definitions BYTE, WORD, DWORD).
MEM = "{area} {Operand1.BYTE} {Operand0.DWORD}"  # area code, bit number, offset


def imm(type_name):
    width = IMM_WIDTH[type_name]
    return {1: "{Operand0.BYTE}", 2: "{Operand0.WORD}", 4: "{Operand0.DWORD}",
            8: "{Operand0.DWORD} {Operand1.DWORD}"}[width]


# The instruction table: key pattern, opcode, type set (None: untyped), operand layout.
# In key patterns %T stands for the type name and %A for the memory form; in layouts {type} is the
# type code byte, {area} the area byte and {imm} the immediate of the type's width.
INSTRUCTIONS = [
    ("NOP",          0x00, None,     ""),
    ("PUSH_%T_IMM",  0x01, ALL,      "{type} {imm}"),
    ("PUSH_%T_%A",   0x02, ALL,      "{type} " + MEM),
    ("PUSH_%T_P_%A", 0x03, ALL,      "{type} " + MEM),
    ("PUSH_%T_A_%A", 0x04, ALL,      "{type} " + MEM),
    ("POP_%T_%A",    0x05, ALL,      "{type} " + MEM),
    ("POP_%T_P_%A",  0x06, ALL,      "{type} " + MEM),
    ("POP_%T",       0x07, ALL,      "{type}"),
    ("DUP_%T",       0x08, ALL,      "{type}"),
    ("PUSHI_%T",     0x09, ALL,      "{type}"),
    ("POPI_%T",      0x0A, ALL,      "{type}"),
    ("ADD_%T",       0x10, NOT_BOOL, "{type}"),
    ("SUB_%T",       0x11, NOT_BOOL, "{type}"),
    ("MUL_%T",       0x12, NOT_BOOL, "{type}"),
    ("DIV_%T",       0x13, NOT_BOOL, "{type}"),
    ("MULDIV_%T",    0x14, NOT_BOOL, "{type}"),
    ("MOD_%T",       0x15, NOT_BOOL, "{type}"),
    ("POW_%T",       0x16, NOT_BOOL, "{type}"),
    ("POWR_%T",      0x17, NOT_BOOL, "{type}"),
    ("AND_%T",       0x18, LOGIC,    "{type}"),
    ("OR_%T",        0x19, LOGIC,    "{type}"),
    ("XOR_%T",       0x1A, LOGIC,    "{type}"),
    ("NOT_%T",       0x1B, LOGIC,    "{type}"),
    ("NEG_%T",       0x1C, NOT_BOOL, "{type}"),
    ("SHL_%T",       0x1D, INTEGERS, "{type}"),
    ("SHR_%T",       0x1E, INTEGERS, "{type}"),
    ("ROL_%T",       0x1F, INTEGERS, "{type}"),
    ("ROR_%T",       0x20, INTEGERS, "{type}"),
    ("MIN_%T",       0x21, ALL,      "{type}"),
    ("MAX_%T",       0x22, ALL,      "{type}"),
    ("ABS_%T",       0x23, NOT_BOOL, "{type}"),
    ("SQRT_%T",      0x24, NOT_BOOL, "{type}"),
    ("CMP_EQ_%T",    0x28, ALL,      "{type}"),
    ("CMP_NE_%T",    0x29, ALL,      "{type}"),
    ("CMP_LT_%T",    0x2A, ALL,      "{type}"),
    ("CMP_LE_%T",    0x2B, ALL,      "{type}"),
    ("CMP_GT_%T",    0x2C, ALL,      "{type}"),
    ("CMP_GE_%T",    0x2D, ALL,      "{type}"),
    # TO_<target>_<source>: the source type byte, then the target type byte.
    ("TO_%X_%T",     0x30, ALL,      "{type} {target}"),
    ("JMP",          0x40, None,     "{Operand0.DWORD}"),
    ("JC",           0x41, None,     "{Operand0.DWORD}"),
    ("JNC",          0x42, None,     "{Operand0.DWORD}"),
    ("JSR",          0x43, None,     "{Operand0.DWORD}"),
    ("CASE_%T",      0x44, SELECTOR, "{type} {Operand0.DWORD} {Operand1.DWORD}"),
    ("CASER_%T",     0x45, SELECTOR, "{type} {Operand0.DWORD} {Operand1.DWORD} {Operand2.DWORD}"),
    ("ADDRESS_%T",   0x46, INTEGERS, "{type} {Operand0.DWORD} {Operand1.DWORD} {Operand2.DWORD}"),
    ("ADDRESSBIT_%T", 0x47, INTEGERS, "{type} {Operand0.DWORD} {Operand1.DWORD} {Operand2.DWORD}"),
    ("RTS",          0x50, None,     ""),
    ("RTI",          0x51, None,     ""),
    ("SYS",          0x52, None,     "{Operand0.WORD}"),
    ("",             0x53, None,     ""),                      # SYS without operand: number on the stack
    ("DEBUG",        0x54, None,     "{Operand0.WORD} {Operand1.DWORD}"),
    ("MEMCPY",       0x55, None,     "{Operand0.DWORD}"),
    ("LOCALDATA",    0x56, None,     "{Operand0.DWORD}"),
    ("LOCALSET",     0x57, None,     "{Operand0.WORD}"),
    ("DATA",         None, None,     "{Operand0.DWORD}"),      # a raw data word, no opcode
]

DEFINITIONS = [
    ("BYTE", "{nibble1}{nibble0}"),
    ("WORD", "{BYTE}{nibble3}{nibble2}"),
    ("DWORD", "{WORD}{nibble5}{nibble4}{nibble7}{nibble6}"),
]

# Image layout. Template labels use the prefix IMG_ so that they can never meet a code label
# (LABELnnnn, FUNCTION_..., PROGRAM_...).
FILEFORMAT = """
/ Solvane VM image, every field little-endian /
IMG_START:
"SVMI" 1 0 {(IMG_CODE-IMG_START).WORD}          / magic, layout version, reserved, header size /
/ identity, answered as it stands by VM request 2 /
{DBISign.DWORD} {FileTime.DWORD} {ProgramVersion.WORD} {ProgramName.string32}
{ProgramNameCrc.WORD} {CompilerVersion.WORD} {AssemblerVersion.WORD}
{GlobalMapSign.WORD} {RetainMapSign.WORD}
/ memory areas: segment, size, bytes used /
{INPUTAreaSegment.DWORD} {INPUTAreaSize.DWORD}
{OUTPUTAreaSegment.DWORD} {OUTPUTAreaSize.DWORD}
{MEMORYAreaSegment.DWORD} {MEMORYAreaSize.DWORD}
{GLOBALAreaSegment.DWORD} {GLOBALAreaSize.DWORD} {GLOBALAreaUsed.DWORD}
{RETAINAreaSegment.DWORD} {RETAINAreaSize.DWORD} {RETAINAreaUsed.DWORD}
/ stacks /
{RSSize.DWORD} {RSMaxDepth.DWORD} {RSMaxNestedDepth.DWORD} {PSSize.DWORD}
/ code length, program table length /
{(IMG_CODE_END-IMG_CODE).DWORD} {(IMG_TABLE_END-IMG_TABLE).WORD}
IMG_TABLE:
FOREACH_PROGRAM
    {SelectedProgramId.WORD} {SelectedProgramEntryPoint.DWORD} {SelectedProgramLocalUsed.DWORD}
END_FOREACH_PROGRAM
IMG_TABLE_END:
IMG_CODE:
BINARY
IMG_CODE_END:
{CRC16.WORD}
"""

MAX_IMAGE_BYTES = 262144

# Program entries: name, id, required, auto, initglobal, initretain.
SHIPPED_PROGRAMS = [
    ("INIT", 0, False, True, True, True),
    ("MAIN", 1, True, False, False, False),
    ("AUX", 2, False, False, False, False),
]
FIXTURE_PROGRAMS = [
    ("INIT", 0, False, True, True, True),
    ("MAIN", 1, False, False, False, False),
    ("AUX", 2, False, False, False, False),
]


def expand_rows():
    """Yields (key, code template) for every ASM element, in table order."""
    for pattern, opcode, types, layout in INSTRUCTIONS:
        head = "" if opcode is None else "%02X" % opcode
        for type_name in (types or [None]):
            forms = MEMORY_FORMS if "%A" in pattern else [(None, None)]
            targets = ALL if "%X" in pattern else [None]
            for form, area_code in forms:
                for target in targets:
                    key = pattern.replace("%T", type_name or "").replace("%A", form or "")
                    key = key.replace("%X", target or "")
                    code = layout
                    if type_name is not None:
                        code = code.replace("{type}", "%02X" % TYPE_CODE[type_name])
                        code = code.replace("{imm}", imm(type_name))
                    if area_code is not None:
                        code = code.replace("{area}", "%02X" % area_code)
                    if target is not None:
                        code = code.replace("{target}", "%02X" % TYPE_CODE[target])
                    yield key, (head + " " + code).strip()


def xml_attr(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def yes(flag):
    return "YES" if flag else "NO"


def compiler_lines(target_names, programs, global_size, retain_size, return_stack, indent="", library=None):
    """The COMPILER element as lines, each indented by `indent`; `library` is the firmware library source."""
    allowed = "BOOL SINT USINT BYTE INT UINT WORD DINT UDINT DWORD REAL LREAL"
    out = ["<COMPILER>",
           '\t<TARGET name="%s">' % target_names,
           '\t\t<IEC AllowedDataTypes="%s" PointerType="UDINT"/>' % allowed,
           "\t\t<COMPILER>",
           "\t\t\t<DATAFORMAT>"]
    for name, _code, bits, align, _imm in TYPES:
        out.append('\t\t\t\t<DATATYPE name="%s" size="%d" align="%d"/>' % (name, bits, align))
    for name, value in DEFINITIONS:
        out.append('\t\t\t\t<DEFINITION name="%s" value="%s"/>' % (name, xml_attr(value)))
    out.append("\t\t\t</DATAFORMAT>")
    out.append("\t\t\t<TOKEN>")
    for key, code in expand_rows():
        out.append('\t\t\t\t<ASM asm="%s" code="%s"/>' % (key, xml_attr(code)))
    out.append("\t\t\t</TOKEN>")
    # The XML reader drops line ends and tabs from element text, so every line is indented with blanks:
    # they keep the words of neighbouring lines apart.
    fileformat = "\r\n".join("    " + line.strip() for line in FILEFORMAT.strip("\n").split("\n"))
    fileformat = fileformat.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    out.append('\t\t\t<FILEFORMAT maxsize="%d">\n%s\n\t\t\t</FILEFORMAT>' % (MAX_IMAGE_BYTES, fileformat))
    out.append("\t\t</COMPILER>")
    out.append("\t\t<VM>")
    for _word, name, code, segment, size in AREAS:
        attrs = 'name="%s"' % name
        size = {"GLOBAL": global_size, "RETAIN": retain_size}.get(name, size)
        if segment is not None:
            attrs += ' segment="0x%06x" size="%d"' % (segment, size)
        elif size is not None:
            attrs += ' size="%d"' % size
        attrs += ' code="%d"' % code
        out.append("\t\t\t<AREA %s/>" % attrs)
    for name, pid, required, auto, initglobal, initretain in programs:
        out.append('\t\t\t<PROGRAM name="%s" id="%d" required="%s" auto="%s" initglobal="%s" initretain="%s"/>'
                   % (name, pid, yes(required), yes(auto), yes(initglobal), yes(initretain)))
    out.append('\t\t\t<RETURNSTACK maxsize="4096" size="%d" calloverload="8" align="4" nestedprogram="NO"/>'
               % return_stack)
    out.append('\t\t\t<PARAMETERSTACK maxsize="2048" size="512"/>')
    out.append("\t\t</VM>")
    if library is not None:
        encoded = base64_lsb(library.encode("utf-8"))
        out.append("\t\t<LIBRARY>")
        for i in range(0, len(encoded), 80):
            out.append("\t\t\t" + encoded[i:i + 80])
        out.append("\t\t</LIBRARY>")
    out.append("\t</TARGET>")
    out.append("</COMPILER>")
    return [indent + line.replace("\n\t", "\n" + indent + "\t") if line.startswith("\t\t\t<FILEFORMAT") else
            indent + line for line in out]


def render(target_names, programs, comment, global_size, retain_size, return_stack):
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           "<!-- Generated by gen_targets.py from its instruction table; edit the table, not this file. -->",
           "<!-- %s -->" % comment]
    out += compiler_lines(target_names, programs, global_size, retain_size, return_stack)
    return "\r\n".join(out) + "\r\n"


B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def base64_lsb(data):
    """Base64 whose 6-bit groups are packed least-significant bits first (a target's LIBRARY text)."""
    out = []
    for i in range(0, len(data), 3):
        chunk = data[i:i + 3]
        b0 = chunk[0]
        b1 = chunk[1] if len(chunk) > 1 else 0
        b2 = chunk[2] if len(chunk) > 2 else 0
        c = [b0 & 0x3F, (b0 >> 6) | ((b1 & 0x0F) << 2), (b1 >> 4) | ((b2 & 0x03) << 4), b2 >> 2]
        out.append(B64[c[0]] + B64[c[1]] + (B64[c[2]] if len(chunk) > 1 else "=") +
                   (B64[c[3]] if len(chunk) > 2 else "="))
    return "".join(out)


# The shipped servo drives' device configurations carry the build script of their PLC programs and
# the compiler target with the drive's firmware library. Both blocks are written into the files
# below; the rest of each file is edited by hand (gen_kinds.py then derives its kinds from the 1301).
DEVICE_FILES = [
    (os.path.join(HERE, "..", "devices", "ServoDrive_1201.xml"), "VS-120"),
    (os.path.join(HERE, "..", "devices", "ServoDrive_1301.xml"), "VS-130"),
]

FIRMWARE_LIBRARY = """\
(* Firmware library of the {drive} drive. *)
FUNCTION_BLOCK FB_PULSE_COUNT
VAR_INPUT
    pulse : BOOL;
END_VAR
VAR_OUTPUT
    count : UDINT;
END_VAR
VAR
    last : BOOL;
END_VAR
IF pulse AND NOT last THEN
    count := count + 1;
END_IF;
last := pulse;
END_FUNCTION_BLOCK
"""

# The tasks in the form the scripts were written on Windows; the configurator starts its own tools
# whatever folder a script names.
BUILD_TASKS = [
    '<echo>Building ${FileName} for the {drive} drive (SVM1)</echo>',
    '<delete file="${FileDir}${FileBaseName}.bin" failonerror="0"/>',
    '<exec>"$env{CommonProgramFiles}\\Brask\\Quillet.exe" -i "${XmlDir}${XmlName}" -n "${PrgName}" '
    '-v ${PrgVersion} ${Library} "${FileName}"</exec>',
    '<exec>"$env{CommonProgramFiles}\\Brask\\Assembler.exe" "${FileBaseName}.asm" -o "${FileBaseName}.bin" '
    '-i "${XmlDir}${XmlName}" -t SVM1</exec>',
]


def program_block(indent, drive):
    lines = ['<Program Available="True" Flash="True">',
             '\t<Build version="1" target="SVM1">',
             '\t\t<target name="SVM1">']
    lines += ["\t\t\t" + task.replace("{drive}", drive) for task in BUILD_TASKS]
    lines += ["\t\t</target>", "\t</Build>", "</Program>"]
    return "\r\n".join(indent + line for line in lines)


def render_device(text, name, drive):
    """The device file with its Program element and its COMPILER element written anew."""
    program = re.compile(r"\t*<Program\b[^>]*?(?:/>|>.*?</Program>)", re.S)
    if not program.search(text):
        raise SystemExit("%s: no Program element" % name)
    text = program.sub(lambda m: program_block("\t\t\t\t", drive), text, count=1)
    library = FIRMWARE_LIBRARY.replace("{drive}", drive)
    compiler = "\r\n".join(compiler_lines("SVM1", SHIPPED_PROGRAMS, 0x8000, 0x0800, 2048, "\t", library))
    block = re.compile(r"\t<COMPILER>.*?\r\n\t</COMPILER>", re.S)
    if block.search(text):
        text = block.sub(lambda m: compiler, text, count=1)
    else:
        text = text.replace("</DEVICE>", compiler + "\r\n</DEVICE>")
    return text


# file: target names, programs, comment, GLOBAL size, RETAIN size, return-stack size
FILES = {
    "Compiler.xml": ("SVM1,SolvaneVM", SHIPPED_PROGRAMS,
                     "Solvane virtual machine, layout 1 (see VM.md).", 0x8000, 0x0800, 2048),
    "CompilerFixture.xml": ("SVM1FIXTURE", FIXTURE_PROGRAMS,
                            "Test fixture: the shipped instruction set, no required program, small areas.",
                            256, 64, 256),
}


def write_file(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    outputs = [(os.path.join(HERE, name), render(*settings)) for name, settings in FILES.items()]
    for path, drive in DEVICE_FILES:
        with open(path, "r", encoding="utf-8", newline="") as f:
            device = f.read()
        outputs.append((path, render_device(device, os.path.basename(path), drive)))
    for path, text in outputs:
        if check:
            with open(path, "r", encoding="utf-8", newline="") as f:
                if f.read() != text:
                    stale.append(os.path.basename(path))
        else:
            write_file(path, text)
    if stale:
        print("out of date (run gen_targets.py): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
