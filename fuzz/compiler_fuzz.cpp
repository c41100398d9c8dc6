// The whole compiler front end over arbitrary source bytes: diagnostics come out, nothing else.
// Each input gets a fresh compiler object; no file is written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/Quillet.h"
#include "compiler/Scanner.h"

namespace {
const char* const kTarget = R"(<COMPILER><TARGET name="FUZZ">
<IEC AllowedDataTypes="BOOL SINT USINT BYTE INT UINT WORD DINT UDINT DWORD REAL LREAL" PointerType="UDINT"/>
<COMPILER><DATAFORMAT>
<DATATYPE name="BOOL" size="1" align="1"/><DATATYPE name="SINT" size="8" align="1"/>
<DATATYPE name="USINT" size="8" align="1"/><DATATYPE name="BYTE" size="8" align="1"/>
<DATATYPE name="INT" size="16" align="2"/><DATATYPE name="UINT" size="16" align="2"/>
<DATATYPE name="WORD" size="16" align="2"/><DATATYPE name="DINT" size="32" align="4"/>
<DATATYPE name="UDINT" size="32" align="4"/><DATATYPE name="DWORD" size="32" align="4"/>
<DATATYPE name="LINT" size="64" align="4"/><DATATYPE name="ULINT" size="64" align="4"/>
<DATATYPE name="LWORD" size="64" align="4"/><DATATYPE name="REAL" size="32" align="4"/>
<DATATYPE name="LREAL" size="64" align="4"/>
</DATAFORMAT></COMPILER>
<VM><AREA name="GLOBAL" size="256" code="1"/><AREA name="RETAIN" size="64" code="2"/>
<AREA name="INPUT" segment="65536" size="64" code="3"/><AREA name="OUTPUT" segment="131072" size="64" code="4"/>
<AREA name="MEMORY" segment="196608" size="128" code="5"/><AREA name="LOCAL" code="6"/>
<PROGRAM name="MAIN" id="1"/><PROGRAM name="AUX" id="2" auto="YES"/></VM>
</TARGET></COMPILER>)";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string diagnostics;
    CQuillet q;
    q.Errors().SetCapture(&diagnostics);
    q.KeepTrees(true);
    if (!q.LoadTargetText(kTarget).empty()) return 0;
    try {
        q.ParseSource(std::string(reinterpret_cast<const char*>(data), size), "fuzz.st");
        // A second source sees what the first declared, as in a real run.
        q.ParseSource("PROGRAM AUX VAR z : INT; END_VAR z := 1; END_PROGRAM", "second.st");
        q.Pous().CheckRequiredPrograms();
    } catch (const ScannerFatal&) {
    }
    return 0;
}
