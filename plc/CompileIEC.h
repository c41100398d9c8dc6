#pragma once
// The build runner: runs the tasks of the build script that a device configuration carries
// (element Program\Build) to turn the PLC program into the VM's image and debug information.
// Tasks show texts, start the suite's own compiler and assembler, delete and copy files.
//
// Threads: Build runs on any one thread at a time (it blocks it while a child runs); Cancel may be
// called from any thread. The script, names and paths are set and read by the owner's thread only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Messages.h"
#include "xml/XmlDocument.h"

class CXmlNode;

// Where build texts go (the output bar's "Program" tab). Called on the thread that runs Build.
class IBuildOutput {
public:
    virtual ~IBuildOutput();
    // Empties the window at the start of a build.
    virtual void ClearText() = 0;
    // One line, without its line end.
    virtual void AppendLine(const std::string& line) = 0;
    // Owner of the build's message boxes; empty for none.
    virtual platform::WindowHandle OwnerWindow() const { return {}; }
};

class CCompileIEC {
public:
    // Results of Build besides 0 (success) and 1 (a task failed).
    static constexpr int kNoWorkingFolder = -2;
    static constexpr int kNoTargetSelected = -3;
    static constexpr int kTargetNotFound = -4;

    // Tools a script may start; nothing else is run.
    enum class Tool { None, Quillet, Assembler };

    static constexpr std::chrono::seconds kDefaultChildTimeLimit{120};

    CCompileIEC();
    virtual ~CCompileIEC();
    CCompileIEC(const CCompileIEC&) = delete;
    CCompileIEC& operator=(const CCompileIEC&) = delete;

    // The device object calls this for every device configuration it loads: the path of the
    // configuration file and its Program\Build element (null when it has none). A new path deletes
    // the firmware-library file of the previous one; the script is composed again from the element and
    // kept as the default script text.
    void SetDeviceConfiguration(const std::string& path, const CXmlNode* buildElement);

    // Takes program name, version, target selection and target definitions from a "Build" element
    // (of the device configuration or of a program information file). Always 0.
    int LoadBuildInfo(const CXmlNode* element);
    // Back to the device's defaults for a new or newly opened program.
    void ResetBuildInfo();
    // Replaces the script by the parsed text; text that does not parse leaves an empty script.
    void SetScriptText(const std::string& xmlText);
    // Indented XML text of a node.
    static void NodeToText(std::string& out, const CXmlNode& node);

    // Runs the selected target: 0, or the codes above. Output may be null.
    int Build(IBuildOutput* output);
    // Stops a running Build from any thread: the running child is ended and Build returns 1.
    void Cancel();
    // True while the child of an exec task runs (any thread).
    bool ChildRunning() const;

    // Token replacement of task texts (see CompileIEC.cpp for the tokens).
    std::string ExpandVariables(const std::string& text);
    // Part of a path: "Name", "BaseName", "BaseExt", "Dir" (with a trailing "/"), else the whole path.
    static std::string PathPart(const char* path, const std::string& part);
    // Writes the firmware library of the device configuration to a private temporary file: 0 or a
    // negative code (-1 no configuration file, -2 it does not parse, -3 no COMPILER, -4 no library,
    // -7 the file cannot be created, -6 it cannot be written).
    int CreateLibraryFile();
    // Deletes the firmware-library file and its private folder, and forgets its path.
    void DeleteLibraryFile();

    // PrgVersion as "%lu", empty when none.
    std::string PrgVersionText() const;

    // Splits a command text into arguments: double quotes group, blanks outside quotes separate,
    // backslashes are literal.
    static std::vector<std::string> SplitArguments(const std::string& command);
    // The suite's tool that an argument names by its file name (after the last "/" or "\", ".exe"
    // dropped, any case).
    static Tool ToolOf(const std::string& argument);

    // Fields.
    int ScriptVersion() const { return m_scriptVersion; }
    const std::string& SelectedTarget() const { return m_selectedTarget; }
    void SetSelectedTarget(const std::string& name) { m_selectedTarget = name; }
    const std::string& DefaultScriptText() const { return m_defaultScriptText; }
    CXmlNode& Script() { return m_script.GetRoot(); }
    const CXmlNode& Script() const { return m_script.GetRoot(); }
    std::string ScriptText();
    const std::string& ProgramFile() const { return m_programFile; }
    void SetProgramFile(const std::string& path) { m_programFile = path; }
    const std::string& DeviceConfigurationFile() const { return m_deviceConfigurationFile; }
    const std::string& LibraryFile() const { return m_libraryFile; }
    int PrgVersion() const { return m_prgVersion; }
    void SetPrgVersion(int version) { m_prgVersion = version; }
    const std::string& PrgName() const { return m_prgName; }
    void SetPrgName(const std::string& name) { m_prgName = name; }

    // How long one child may run before it is stopped.
    void SetChildTimeLimit(std::chrono::milliseconds limit) { m_childTimeLimit = limit; }
    std::chrono::milliseconds ChildTimeLimit() const { return m_childTimeLimit; }
    // The program file of a tool; by default the one in the configurator's program folder (or, in a
    // build tree, the one built beside it).
    void SetToolFile(Tool tool, const std::string& path);
    std::string ToolFile(Tool tool) const;

private:
    struct ExpandState;
    struct TaskContext;

    std::string Expand(const std::string& text, ExpandState& state);
    int RunTask(CXmlNode& task, TaskContext& context);
    int RunExec(CXmlNode& task, TaskContext& context);
    int RunDelete(CXmlNode& task, TaskContext& context);
    int RunCopy(CXmlNode& task, TaskContext& context);
    void ShowBuildMessage(const std::string& text);
    void Append(const std::string& line);

    int m_scriptVersion = 0;
    std::string m_selectedTarget;
    std::string m_defaultScriptText;
    CXmlDocument m_script;
    std::string m_programFile;
    std::string m_deviceConfigurationFile;
    std::string m_libraryFile;
    std::string m_libraryFolder;
    int m_prgVersion = -1;
    std::string m_prgName;

    std::chrono::milliseconds m_childTimeLimit{kDefaultChildTimeLimit};
    std::string m_quilletFile;
    std::string m_assemblerFile;

    IBuildOutput* m_output = nullptr;
    std::atomic<bool> m_cancel{false};
    mutable std::mutex m_runningMutex;
    class CBuildSpawn* m_running = nullptr;  // the child of the exec task that runs now
};
