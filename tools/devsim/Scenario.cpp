// The scenario file of the simulator: one directive per line, "#" starts a comment.
//   slave 1                       dictionary drive.xml         signature 0x5E1A
//   register 900 1                item MaxTorque 1234          bytes UserDriveName 41 42 43
//   wordswap 1 [alternative]      window 0x3000 0
//   legacy-application hw=.. hwrev=.. sw=.. swver=.. build=.. bootcode=.. bootver=.. bootbuild=..
//   legacy-boot hw=.. hwrev=.. boot=.. bootver=.. bootbuild=..
//   component LEVEL code=.. version=MAJOR.MINOR.PATCH state=.. number=.. attr=CODE:VALUE ...
//   fault KIND count=.. skip=.. function=.. address=.. exception=.. delay=.. bytecount=.. byte=..
//                                 copies=.. silent=0|1
//                                 (KIND duplicate, lost and corrupt-data fault what the device did act on)
//   block supported=0|1 exception=.. acceptance=.. upload=.. download=.. first=.. next=..
//   vm version=.. max=.. bigendian=0|1 id=.. extra=.. openbytes=..
//   plc image=FILE scan=MS restart=MS unlock=KEY   (scan 0: cycles only when stepped; restart -1: never)
//       stop-delay=MS never-stops=1                 ("vm_CommandRunStop" 1 stops the program after MS, or never)
//   fault KIND cell=NAME ...      (the requests to that cell's register or transfer window)
//   drive state=.. mode-delay=.. eeprom-delay=.. eeprom-status=.. restart=.. stuck=.. step=..
//                                 (the CiA 402 power stage; a delay of -1: never)
//   sysman                        (the system manager behind "SystemManagerCommand")
//   syscmd value=.. duration=.. status=.. error=.. reason=.. then=.. watchdog=0|1 exception=.. modbuserror=..
//                                 (one command: the first run's "SystemManagerError" is `error`, then
//                                 `reason` when given; later runs read `then`; a duration of -1: never)
//   syscmd value=.. runs=E:E,E,.. (the same with every run's values: runs split by ",", the values of
//                                 one run by ":"; the last run serves the later ones)
//   motor inertia=.. load=.. stiffness=.. damping=.. viscous=.. coulomb=.. kt=.. limit=.. poles=..
//         commutation=.. step=.. jammed=0|1 enable=0|1 no-ack=0|1 enable-drop=MS vanish=MS log=FILE
//         r=OHM ld=MH lq=MH ref-stuck=0|1 never-ends=0|1 swapped=0|1 no-encoder=0|1 compute=MS
//                                 (the turning motor: SI units, rad; the faults: a jammed shaft, no
//                                 set-point acknowledge, the hardware enable dropping or the link
//                                 vanishing MS after the next move starts; ref-stuck: "RefSelector"
//                                 stays set after the polarity test's movement; the drive's own
//                                 procedures: never ending, phases swapped, no encoder signal, the
//                                 loop recalculations' time; log: the motion log's file)
//   logger max=.. scan=.. error=.. never-trigger=0|1 cut=N
//                                 ("MaxBufferDimension", "Logger_Scan_Time" µs, "Cod_err_iniz_osc", a
//                                 trigger that never comes, uploads cut short: silence after N requests
//                                 to a buffer's window)
//   logger signal code=.. kind=sine|square|ramp|float-sine|spike amplitude=.. period=MS at=MS
//                                 (a signal of the scenario that "Indir_canale_k" can name)
//   capture input=N level=0|1 at=MS
//                                 (digital input N goes to the level at simulated time MS, 0: now)
//   syscmd name=SYS_CV_.. ...     (the command by its description name; ready-delay=MS: the status
//                                 reaches the command's waitstatus after MS, -1 never)
//   firmware key=.. silent=.. runs=new|old code=.. version=MAJOR.MINOR.PATCH boot=0|1
//                                 ("download_firmware" unlocked by "enabling_key" holding `key`; after a
//                                 download silent for `silent` ms, -1 for good, then running the new or
//                                 the old firmware)
//   guard key=CELL accept=V,V,.. cells=NAME,NAME,.. exception=..
//                                 (the cells are written only while the key cell holds an accepted value;
//                                 the default key is "enabling_key", the default exception 4)
//   curve state=CELL f=NAME,.. v=NAME,.. limit=.. refused=..
//                                 (0 into the state takes the curve only while the f cells fall strictly
//                                 and the v cells do not rise, all at most `limit` (1000); else
//                                 exception 3 and the state becomes `refused` (-3))
//   tuning defaults=MS loop=MS rl=MS noise=MS inertia-limit=MS ready-delay=MS points=N resolution=MHZ
//          no-1307=1 keep-ref=1 report-points=N
//                                 (after motor and sysman: the drive's tuning routines take their
//                                 commands; the faults: no status 1307, the manual reference never
//                                 cleared, a point count beyond the spectrum; a later syscmd of the
//                                 same command replaces its routine)
//   syscmd value=.. sets=NAME:VALUE,..
//                                 (a command that sets cells when it starts; with the other syscmd keys)
//   range cell=NAME min=.. max=..  (a 1- or 2-byte cell that refuses other values with exception 3)
//   test command=CELL result=CELL value=.. delay=MS
//                                 (1 into the command: after MS (50) of the device's clock the result
//                                 cell holds the value and the command reads 0)
//   count cells=NAME,..            (each read of a cell adds one to it)
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/PlcMachine.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"
#include "tools/devsim/SystemManagerMachine.h"
#include "tools/devsim/VmMachine.h"

namespace devsim {
namespace {

bool number(const std::string& text, long long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtoll(text.c_str(), &end, 0);
    return end && *end == '\0';
}

}  // namespace

bool DeviceSimulator::LoadScenario(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read scenario " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return ApplyScenario(text.str(), std::filesystem::path(path).parent_path().string(), error);
}

bool DeviceSimulator::ApplyScenario(const std::string& text, const std::string& baseFolder, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    std::vector<SimComponent> tree;
    bool haveTree = false;
    auto fail = [&](const std::string& message) {
        if (error) *error = "scenario line " + std::to_string(lineNumber) + ": " + message;
        return false;
    };
    while (std::getline(lines, line)) {
        ++lineNumber;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;) tokens.push_back(w);
        if (tokens.empty()) continue;
        const std::string& directive = tokens[0];
        std::map<std::string, long long> keys;
        std::vector<std::pair<int16_t, int16_t>> attributes;
        std::string version;
        std::string cell, kindText, nameText, fileText;
        std::map<std::string, double> reals;
        std::vector<std::vector<uint32_t>> runs;
        std::map<std::string, std::vector<std::string>> lists;  // comma-separated names and values
        for (size_t i = 1; i < tokens.size(); ++i) {
            auto eq = tokens[i].find('=');
            if (eq == std::string::npos) continue;
            std::string key = tokens[i].substr(0, eq), value = tokens[i].substr(eq + 1);
            if (key == "attr") {
                auto colon = value.find(':');
                long long c = 0, v = 0;
                if (colon == std::string::npos || !number(value.substr(0, colon), &c) ||
                    !number(value.substr(colon + 1), &v))
                    return fail("bad attribute " + value);
                attributes.emplace_back(static_cast<int16_t>(c), static_cast<int16_t>(v));
            } else if (key == "version" && directive != "vm") {
                version = value;
            } else if (key == "cell") {
                cell = value;
            } else if ((directive == "guard" && (key == "key" || key == "accept" || key == "cells")) ||
                       (directive == "curve" && (key == "state" || key == "f" || key == "v")) ||
                       (directive == "syscmd" && key == "sets") || (directive == "count" && key == "cells") ||
                       (directive == "test" && (key == "command" || key == "result"))) {
                std::stringstream all(value);
                for (std::string piece; std::getline(all, piece, ',');) lists[key].push_back(piece);
            } else if (key == "kind" && directive == "logger") {
                kindText = value;
            } else if (key == "name" && directive == "syscmd") {
                nameText = value;
            } else if ((key == "log" && directive == "motor") || (key == "image" && directive == "plc")) {
                fileText = value;
            } else if (key == "runs" && directive == "firmware") {
                if (value != "new" && value != "old") return fail("bad runs " + value);
                keys["runs-new"] = value == "new";
            } else if (key == "runs") {
                runs.clear();
                std::stringstream all(value);
                for (std::string run; std::getline(all, run, ',');) {
                    std::vector<uint32_t> values;
                    std::stringstream one(run);
                    for (std::string piece; std::getline(one, piece, ':');) {
                        long long v = 0;
                        if (!number(piece, &v)) return fail("bad runs " + value);
                        values.push_back(static_cast<uint32_t>(v));
                    }
                    runs.push_back(values);
                }
            } else {
                long long v = 0;
                char* end = nullptr;
                const double real = std::strtod(value.c_str(), &end);
                const bool isReal = !value.empty() && end && *end == '\0';
                if (isReal) reals[key] = real;
                if (number(value, &v))
                    keys[key] = v;
                else if (isReal && (directive == "motor" || directive == "logger" || directive == "tuning"))
                    keys[key] = static_cast<long long>(real);
                else
                    return fail("bad number " + tokens[i]);
            }
        }
        auto key = [&](const char* name, long long fallback = 0) {
            auto it = keys.find(name);
            return it == keys.end() ? fallback : it->second;
        };
        long long a = 0, b = 0;
        if (directive == "slave" && tokens.size() == 2 && number(tokens[1], &a)) {
            SetSlaveId(static_cast<uint8_t>(a));
        } else if (directive == "dictionary" && tokens.size() == 2) {
            std::filesystem::path p(tokens[1]);
            if (p.is_relative()) p = std::filesystem::path(baseFolder) / p;
            std::string message;
            if (!LoadDictionary(p.string(), &message)) return fail(message);
        } else if (directive == "signature" && tokens.size() == 2 && number(tokens[1], &a)) {
            SetFamilySignature(static_cast<uint16_t>(a));
        } else if (directive == "register" && tokens.size() == 3 && number(tokens[1], &a) && number(tokens[2], &b)) {
            SetRegister(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
        } else if (directive == "item" && tokens.size() == 3 && number(tokens[2], &b)) {
            if (!SetItem(tokens[1], b)) return fail("no register item " + tokens[1]);
        } else if (directive == "bytes" && tokens.size() >= 2) {
            std::vector<uint8_t> bytes;
            for (size_t i = 2; i < tokens.size(); ++i)
                bytes.push_back(static_cast<uint8_t>(std::strtoul(tokens[i].c_str(), nullptr, 16)));
            if (!SetItemBytes(tokens[1], bytes)) return fail("no long item " + tokens[1]);
        } else if (directive == "window" && tokens.size() == 3 && number(tokens[1], &a) && number(tokens[2], &b)) {
            AddWindow(static_cast<uint16_t>(a), static_cast<uint32_t>(b));
        } else if (directive == "wordswap" && tokens.size() >= 2 && number(tokens[1], &a)) {
            SetWordSwap(a != 0, tokens.size() > 2 && tokens[2] == "alternative");
        } else if (directive == "legacy-application") {
            SetLegacyApplication(static_cast<uint32_t>(key("hw")), static_cast<uint16_t>(key("hwrev")),
                                 static_cast<uint32_t>(key("sw")), static_cast<uint16_t>(key("swver")),
                                 static_cast<uint16_t>(key("build")), static_cast<uint16_t>(key("bootcode")),
                                 static_cast<uint16_t>(key("bootver")), static_cast<uint16_t>(key("bootbuild")));
        } else if (directive == "legacy-boot") {
            SetLegacyBoot(static_cast<uint32_t>(key("hw")), static_cast<uint16_t>(key("hwrev")),
                          static_cast<uint32_t>(key("boot")), static_cast<uint16_t>(key("bootver")),
                          static_cast<uint16_t>(key("bootbuild")));
        } else if (directive == "component" && tokens.size() >= 2 && number(tokens[1], &a)) {
            SimComponent c;
            c.code = static_cast<int32_t>(key("code"));
            int major = 0, minor = 0, patch = 0;
            if (!version.empty() && std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch) < 1)
                return fail("bad version " + version);
            c.major = static_cast<int16_t>(major);
            c.minor = static_cast<int16_t>(minor);
            c.patch = static_cast<int16_t>(patch);
            c.prereleaseState = static_cast<uint16_t>(key("state"));
            c.prereleaseNumber = static_cast<int16_t>(key("number"));
            c.attributes = attributes;
            std::vector<SimComponent>* list = &tree;
            for (long long level = 0; level < a; ++level) {
                if (list->empty()) return fail("component without a parent");
                list = &list->back().children;
            }
            list->push_back(std::move(c));
            haveTree = true;
        } else if (directive == "fault" && tokens.size() >= 2) {
            static const std::map<std::string, FaultKind> kinds = {{"silence", FaultKind::Silence},
                                                                   {"wrong-slave", FaultKind::WrongSlave},
                                                                   {"wrong-function", FaultKind::WrongFunction},
                                                                   {"bad-crc", FaultKind::BadCrc},
                                                                   {"short-count", FaultKind::ShortByteCount},
                                                                   {"long-count", FaultKind::LongByteCount},
                                                                   {"wrong-echo", FaultKind::WrongEcho},
                                                                   {"exception", FaultKind::Exception},
                                                                   {"slow", FaultKind::Slow},
                                                                   {"vanish", FaultKind::Vanish},
                                                                   {"duplicate", FaultKind::Duplicate},
                                                                   {"lost", FaultKind::Lost},
                                                                   {"corrupt-data", FaultKind::CorruptData},
                                                                   {"repeated", FaultKind::Repeated},
                                                                   {"late-exception", FaultKind::LateException}};
            auto kind = kinds.find(tokens[1]);
            if (kind == kinds.end()) return fail("unknown fault " + tokens[1]);
            Fault f;
            f.kind = kind->second;
            f.count = static_cast<int>(key("count", 1));
            f.skip = static_cast<int>(key("skip"));
            f.function = static_cast<int>(key("function"));
            f.address = static_cast<int>(key("address", -1));
            if (!cell.empty()) {
                const auto address = ItemAddress(cell);
                if (!address) return fail("no cell " + cell);
                f.address = *address;
            }
            f.exceptionCode = static_cast<uint8_t>(key("exception", 4));
            f.delayMs = static_cast<int>(key("delay"));
            f.byteCount = static_cast<uint8_t>(key("bytecount", 255));
            f.byteIndex = static_cast<int>(key("byte"));
            f.silent = key("silent") != 0;
            f.copies = static_cast<int>(key("copies", 2));
            InjectFault(f);
        } else if (directive == "vm") {
            VmOptions o;
            o.protocolVersion = static_cast<uint16_t>(key("version", 1));
            o.maxMessageSize = static_cast<uint16_t>(key("max", 128));
            o.bigEndian = key("bigendian") != 0;
            o.identification = static_cast<uint8_t>(key("id", 0x2A));
            o.extraWord = static_cast<uint16_t>(key("extra", 0x0102));
            o.openAnswerBytes = static_cast<uint32_t>(key("openbytes", 12));
            if (!EnableVm(o)) return fail("the dictionary has no VmCommand and VmAnswer");
        } else if (directive == "plc") {
            // The PLC program: an image that runs from the start, the scan time (0: cycles only when
            // stepped) and the restart after a download (-1: the device stays silent).
            PlcOptions o;
            o.scanMs = static_cast<int>(key("scan", o.scanMs));
            o.restartMs = static_cast<int>(key("restart", o.restartMs));
            o.unlockKey = static_cast<uint32_t>(key("unlock", o.unlockKey));
            o.stopDelayMs = static_cast<int>(key("stop-delay", o.stopDelayMs));
            o.neverStops = key("never-stops") != 0;
            PlcMachine* plc = EnablePlc(o);
            if (!plc) return fail("the dictionary has no vm_StatusRunStop and PE_user_program_ram");
            if (!fileText.empty()) {
                std::filesystem::path file(fileText);
                if (file.is_relative()) file = std::filesystem::path(baseFolder) / file;
                std::vector<uint8_t> image;
                std::string message;
                if (!vmsim::ReadFileBytes(file.string(), image, message)) return fail(message);
                if (!plc->LoadImage(image, &message)) return fail("image refused: " + message);
            }
        } else if (directive == "drive") {
            DriveOptions o;
            o.modeDelayMs = static_cast<int>(key("mode-delay", o.modeDelayMs));
            o.eepromDelayMs = static_cast<int>(key("eeprom-delay", o.eepromDelayMs));
            o.eepromStatus = static_cast<uint16_t>(key("eeprom-status", o.eepromStatus));
            o.restartSilenceMs = static_cast<int>(key("restart", o.restartSilenceMs));
            o.stuckState = static_cast<int>(key("stuck", o.stuckState));
            o.stepDelayMs = static_cast<int>(key("step", o.stepDelayMs));
            DriveMachine* drive = EnableDrive(o);
            if (!drive) return fail("the dictionary has no controlword and statusword");
            if (keys.count("state")) drive->SetState(static_cast<int>(key("state")));
        } else if (directive == "motor") {
            MotorParameters p = Motion() ? Motion()->Parameters() : MotorParameters{};
            auto real = [&](const char* name, double fallback) {
                auto it = reals.find(name);
                return it == reals.end() ? fallback : it->second;
            };
            p.inertia = real("inertia", p.inertia);
            p.loadInertia = real("load", p.loadInertia);
            p.stiffness = real("stiffness", p.stiffness);
            p.damping = real("damping", p.damping);
            p.viscous = real("viscous", p.viscous);
            p.coulomb = real("coulomb", p.coulomb);
            p.torqueConstant = real("kt", p.torqueConstant);
            p.currentLimit = real("limit", p.currentLimit);
            p.polePairs = static_cast<int>(key("poles", p.polePairs));
            p.commutationError = real("commutation", p.commutationError);
            p.stepUs = static_cast<uint32_t>(key("step", p.stepUs));
            p.jammed = key("jammed", p.jammed) != 0;
            p.resistance = real("r", p.resistance);
            // The inductances in mH.
            p.inductanceD = real("ld", p.inductanceD * 1000) / 1000;
            p.inductanceQ = real("lq", p.inductanceQ * 1000) / 1000;
            if (p.inertia <= 0 || p.stepUs == 0 || p.loadInertia < 0 || p.resistance <= 0 || p.inductanceD <= 0 ||
                p.inductanceQ <= 0)
                return fail("bad motor parameters");
            MotionEngine* motion = EnableMotion(p);
            if (!motion) return fail("the dictionary has no controlword and statusword");
            if (keys.count("enable")) motion->SetHardwareEnable(key("enable") != 0);
            if (keys.count("no-ack") || keys.count("enable-drop") || keys.count("vanish") || keys.count("ref-stuck") ||
                keys.count("never-ends") || keys.count("swapped") || keys.count("no-encoder")) {
                MotionFaults f;
                f.noSetpointAck = key("no-ack") != 0;
                f.enableDropAfterMs = static_cast<int>(key("enable-drop", -1));
                f.vanishAfterMs = static_cast<int>(key("vanish", -1));
                f.procedureNeverEnds = key("never-ends") != 0;
                f.swappedPhases = key("swapped") != 0;
                f.noEncoderSignal = key("no-encoder") != 0;
                f.referenceStaysSet = key("ref-stuck") != 0;
                motion->SetFaults(f);
            }
            if (keys.count("compute")) {
                ProcedureOptions o;
                o.computeMs = static_cast<int>(key("compute"));
                motion->SetProcedureOptions(o);
            }
            if (!fileText.empty()) {
                std::filesystem::path file(fileText);
                if (file.is_relative()) file = std::filesystem::path(baseFolder) / file;
                if (!motion->SetLogFile(file.string())) return fail("cannot write " + file.string());
            }
        } else if (directive == "logger" || directive == "capture") {
            MotionEngine* motion = Motion() ? Motion() : EnableMotion({});
            if (!motion) return fail("the dictionary has no controlword and statusword");
            if (directive == "capture") {
                if (!keys.count("input")) return fail("capture needs input=");
                motion->ScheduleInput(static_cast<int>(key("input")), key("level", 1) != 0,
                                      static_cast<uint64_t>(key("at")) * 1000);
            } else if (tokens.size() > 1 && tokens[1] == "signal") {
                static const std::map<std::string, LoggerSignal::Kind> kinds = {
                    {"sine", LoggerSignal::Kind::Sine},
                    {"square", LoggerSignal::Kind::Square},
                    {"ramp", LoggerSignal::Kind::Ramp},
                    {"float-sine", LoggerSignal::Kind::FloatSine},
                    {"spike", LoggerSignal::Kind::Spike}};
                auto kind = kinds.find(kindText);
                if (kind == kinds.end() || !keys.count("code")) return fail("logger signal needs code= and kind=");
                LoggerSignal signal;
                signal.kind = kind->second;
                signal.amplitude = reals.count("amplitude") ? reals["amplitude"] : signal.amplitude;
                signal.periodMs = reals.count("period") ? reals["period"] : signal.periodMs;
                signal.atMs = reals.count("at") ? reals["at"] : signal.atMs;
                if (!motion->AddLoggerSignal(static_cast<int32_t>(key("code")), signal))
                    return fail("the dictionary has no Trigger_Status");
            } else {
                LoggerOptions o = motion->Logger() ? motion->Logger()->Options() : LoggerOptions{};
                o.maxBuffer = static_cast<uint32_t>(key("max", o.maxBuffer));
                o.scanUs = static_cast<uint32_t>(key("scan", o.scanUs));
                o.initError = static_cast<uint32_t>(key("error", o.initError));
                o.neverTriggers = key("never-trigger", o.neverTriggers) != 0;
                if (o.maxBuffer < 4 || o.scanUs == 0) return fail("bad logger settings");
                if (!motion->ConfigureLogger(o)) return fail("the dictionary has no Trigger_Status");
                // An upload cut short: each buffer's window falls silent after `cut` requests.
                if (keys.count("cut")) {
                    for (int k = 1; k <= DataLogger::kChannels; ++k) {
                        const auto address = ItemAddress("Buffer_" + std::to_string(k));
                        if (!address) continue;
                        Fault f;
                        f.kind = FaultKind::Silence;
                        f.count = -1;
                        f.skip = static_cast<int>(key("cut"));
                        f.address = *address;
                        InjectFault(f);
                    }
                }
            }
        } else if (directive == "sysman" || directive == "syscmd") {
            SystemManagerMachine* manager = EnableSystemManager();
            if (!manager) return fail("the dictionary has no SystemManagerCommand");
            uint32_t describedStatus = 0;
            if (!nameText.empty()) {
                const DescriptionFacts facts = Facts();
                auto command = facts.commands.find(nameText);
                if (command == facts.commands.end()) return fail("the description has no command " + nameText);
                keys["value"] = command->second.value;
                describedStatus = command->second.waitStatus;
            }
            if (directive == "syscmd") {
                if (!keys.count("value")) return fail("syscmd needs value=");
                SystemCommandScript script;
                script.durationMs = static_cast<int>(key("duration", script.durationMs));
                script.finalStatus = static_cast<uint16_t>(key("status"));
                std::vector<uint32_t> first = {static_cast<uint32_t>(key("error"))};
                if (keys.count("reason")) first.push_back(static_cast<uint32_t>(key("reason")));
                script.runs = {first};
                if (keys.count("then")) script.runs.push_back({static_cast<uint32_t>(key("then"))});
                if (!runs.empty()) script.runs = runs;
                script.watchdog = key("watchdog") != 0;
                script.exception = static_cast<uint8_t>(key("exception"));
                script.modbusError = static_cast<uint16_t>(key("modbuserror"));
                for (const std::string& set : lists["sets"]) {
                    const auto colon = set.find(':');
                    long long v = 0;
                    if (colon == std::string::npos || !number(set.substr(colon + 1), &v))
                        return fail("bad sets " + set);
                    script.sets.emplace_back(set.substr(0, colon), v);
                }
                if (keys.count("ready-delay")) {
                    script.readyStatus = static_cast<uint16_t>(key("ready", describedStatus));
                    script.readyDelayMs = static_cast<int>(key("ready-delay"));
                    if (!keys.count("duration")) script.durationMs = -1;
                }
                manager->SetScript(static_cast<uint32_t>(key("value")), script);
            }
        } else if (directive == "tuning") {
            MotionEngine* motion = Motion();
            if (!motion || !SystemManager()) return fail("tuning needs motor and sysman first");
            TuningOptions t;
            t.defaultsMs = static_cast<int>(key("defaults", t.defaultsMs));
            t.loopMs = static_cast<int>(key("loop", t.loopMs));
            t.rlMs = static_cast<int>(key("rl", t.rlMs));
            t.noiseMs = static_cast<int>(key("noise", t.noiseMs));
            t.inertiaLimitMs = static_cast<int>(key("inertia-limit", t.inertiaLimitMs));
            t.readyDelayMs = static_cast<int>(key("ready-delay", t.readyDelayMs));
            t.noEstimationStatus = key("no-1307") != 0;
            t.keepReference = key("keep-ref") != 0;
            t.reportedPoints = static_cast<uint32_t>(key("report-points"));
            t.points = static_cast<uint32_t>(key("points", t.points));
            t.resolutionMilliHz = static_cast<uint32_t>(key("resolution", t.resolutionMilliHz));
            if (t.points == 0 || t.resolutionMilliHz == 0 || t.noiseMs < 1000) return fail("bad tuning options");
            if (!motion->EnableTuning(t)) return fail("tuning needs the system manager");
        } else if (directive == "guard") {
            CellGuard guard;
            if (!lists["key"].empty()) guard.keyCell = lists["key"].front();
            for (const std::string& value : lists["accept"]) {
                long long v = 0;
                if (!number(value, &v)) return fail("bad accept " + value);
                guard.accepted.push_back(static_cast<uint32_t>(v));
            }
            guard.cells = lists["cells"];
            guard.exception = static_cast<uint8_t>(key("exception", 4));
            if (!AddGuard(guard)) return fail("the dictionary lacks a cell of the guard");
        } else if (directive == "curve") {
            CurveRule rule;
            if (lists["state"].empty()) return fail("curve needs state=");
            rule.stateCell = lists["state"].front();
            rule.frequencies = lists["f"];
            rule.voltages = lists["v"];
            rule.limit = key("limit", 1000);
            rule.refusedState = key("refused", -3);
            if (!AddCurveRule(rule)) return fail("the dictionary lacks a cell of the curve");
        } else if (directive == "range") {
            CellRange range{cell, key("min"), key("max")};
            if (!AddRange(range)) return fail("the dictionary lacks the 1- or 2-byte cell " + cell);
        } else if (directive == "test") {
            TestCommand test;
            if (lists["command"].empty() || lists["result"].empty()) return fail("test needs command= and result=");
            test.commandCell = lists["command"].front();
            test.resultCell = lists["result"].front();
            test.result = static_cast<uint32_t>(key("value"));
            test.delayMs = static_cast<int>(key("delay", 50));
            if (!AddTestCommand(test)) return fail("the dictionary lacks a cell of the test");
        } else if (directive == "count") {
            for (const std::string& name : lists["cells"])
                if (!AddCountingCell(name)) return fail("the dictionary lacks " + name);
        } else if (directive == "firmware") {
            FirmwareOptions o;
            o.unlockKey = static_cast<uint32_t>(key("key"));
            o.silentMs = static_cast<int>(key("silent"));
            o.runsNew = key("runs-new", 1) != 0;
            o.code = static_cast<int32_t>(key("code"));
            int major = 0, minor = 0, patch = 0;
            if (!version.empty() && std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch) < 1)
                return fail("bad version " + version);
            o.major = static_cast<int16_t>(major);
            o.minor = static_cast<int16_t>(minor);
            o.patch = static_cast<int16_t>(patch);
            o.boot = key("boot") != 0;
            if (!EnableFirmware(o)) return fail("the dictionary has no download_firmware and enabling_key");
        } else if (directive == "block") {
            BlockOptions o;
            o.supported = key("supported", 1) != 0;
            o.refusalException = static_cast<uint8_t>(key("exception", 1));
            o.acceptance = static_cast<uint8_t>(key("acceptance"));
            o.uploadBlockSize = static_cast<uint32_t>(key("upload", 250));
            o.downloadBlockSize = static_cast<uint32_t>(key("download", 246));
            o.firstTimeoutMs = static_cast<uint32_t>(key("first"));
            o.nextTimeoutMs = static_cast<uint32_t>(key("next"));
            SetBlockOptions(o);
        } else {
            return fail("cannot read \"" + directive + "\"");
        }
    }
    if (haveTree) SetComponentTree(std::move(tree));
    return true;
}

}  // namespace devsim
