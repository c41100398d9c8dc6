/*
 * Assembles the built-in error list as one XML text from two bit tables. The warnings and the
 * alarms group each hold a dynamic and a retentive subgroup, and all four repeat the same drive
 * bits against a different cell. The assembled text stays in Windows-1252; the UTF-8 form is
 * decoded from it on each call and its declaration is changed to match.
 */
#include "device/description/DefaultErrorList.h"

#include "platform/StrPrintf.h"
#include "xml/TextFile.h"

namespace device {

namespace {

struct Bit {
    unsigned bit;
    const char* title;  // Windows-1252
};

// Titles are printed into quoted XML attributes without escaping, so a new one must not hold a
// double quote, an ampersand or a less-than sign. The same goes for the parameter titles.
const Bit kDriveBits[] = {
    {0x01, "Sovratensione"},
    {0x02, "Sovretemperatura sezione di potenza"},
    {0x04, "Sovretemperatura sezione Logica"},
    {0x08, "Sotto tensione"},
    {0x10, "Corto Circuito o sovracorrente sulle fasi del motore"},
    {0x20, "Errore parametri CAN"},
    {0x40, "Errore parametri"},
    {0x80, "In modo Real time: Mancanza PDO o stato del CAN non OPEATIONAL"},
    {0x100, "Errore comunicazione CAN"},
    {0x200, "Errore Eeprom"},
    {0x10000, "Raggiunto limite I2T"},
    {0x20000, "Raggiunta Soglia preallarme I2T"},
};

// A hex escape takes in every hex digit that follows it, so the character after \xE0 must not be a
// digit or a letter from A to F; split the literal there if it is.
const Bit kParameterBits[] = {
    {0x01, "Errore nella parametrizzazione I2T"},
    {0x02, "Corrente troppo alta per il motore"},
    {0x04, "Soglie di interrupt ingresso analogico errate (Upper less then Lower)"},
    {0x08, "Incompatibilit\xE0 tra i livelli di corrente (Limited, Rated e Boost)"},
    {0x100, "Incompatibilit\xE0 tra i guadagni proporzionali del regolatore di velocit\xE0"},
    {0x200, "Incompatibilit\xE0 tra i guadagni integrali del regolatore di velocit\xE0"},
    {0x400, "Incompatibilit\xE0 tra le soglie di velocit\xE0 nella variazione dei guadagni del regolatore"},
    {0x800, "Incompatibilit\xE0 tra i guadagni proporzionali del regolatore di posizione"},
    {0x1000, "Possibile non taratura dei regolatori"},
};

std::string SubGroup(const char* title, const char* name, const char* cell, int level, const char* parameterCell) {
    std::string text = strprintf("<GROUP title=\"%s\" name=\"%s\" expand=\"1\">", title, name);
    for (const Bit& b : kDriveBits) {
        text += strprintf("<ERROR address=\"%s\" mask=\"0x%X\" value=\"0x%X\" title=\"%s\" level=\"%d\"", cell, b.bit,
                          b.bit, b.title, level);
        // The 0x40 entry becomes a parent whose children test the parameter bits in a second cell.
        // With a null parameterCell, as for the retentive warnings, it closes like the other
        // entries.
        if (b.bit == 0x40 && parameterCell) {
            text += ">";
            for (const Bit& p : kParameterBits)
                text += strprintf("<ERROR address=\"%s\" mask=\"0x%X\" value=\"0x%X\" title=\"%s\" level=\"%d\"/>",
                                  parameterCell, p.bit, p.bit, p.title, level);
            text += "</ERROR>";
        } else {
            text += "/>";
        }
    }
    return text + "</GROUP>";
}

std::string BuildResource() {
    std::string text = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><XML><ERRORLIST>";
    text += "<GROUP title=\"Warnings\" name=\"WarningErrors\" expand=\"1\">";
    text += SubGroup("Dynamic", "WDynamicErrors", "DriveDynamicWarning", 1, "ParamWarnigStatus");
    text += SubGroup("Retentive", "WRetentiveErrors", "DriveWarning", 1, nullptr);
    text += "</GROUP><GROUP title=\"Alarms\" name=\"FaultErrors\" expand=\"1\">";
    text += SubGroup("Dynamic", "FDynamicErrors", "DriveDynamicAlarm", 3, "ParamDynamicAlarmStatus");
    text += SubGroup("Retentive", "FRetentiveErrors", "DriveAlarm", 3, "ParamAlarmStatus");
    return text + "</GROUP></ERRORLIST></XML>";
}

}  // namespace

const std::string& DefaultErrorListResource() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::string resource = BuildResource();
    return resource;
}

std::string DefaultErrorListXml() {
    std::string text = Windows1252ToUtf8(DefaultErrorListResource());
    // The declaration named the resource's code page; the decoded text is UTF-8.
    const std::string declared = "encoding=\"windows-1252\"";
    const size_t at = text.find(declared);
    if (at != std::string::npos) text.replace(at, declared.size(), "encoding=\"UTF-8\"");
    return text;
}

}  // namespace device
