#pragma once
// The small dialogs of the program page: the watch name, the program properties (name, version,
// target and build script) and the drive program info.
#include <string>

#include "ui/Dialog.h"

class CCompileIEC;

// The watch name dialog: a name of at most 30 characters.
class CWatchName : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int kNameEdit = 517;
    static constexpr int kMaxName = 30;
    CWatchName(const std::string& caption, const std::string& name, QWidget* parent = nullptr);
    const std::string& Name() const { return m_name; }

protected:
    void OnOK() override;

private:
    std::string m_name;
};

class CdlgProgramProperties : public ui::Dialog {
    Q_OBJECT
public:
    enum Item : int { kName = 565, kVersion = 566, kTarget = 595, kScript = 517, kRestoreDefault = 520 };
    static constexpr size_t kMaxName = 32;
    explicit CdlgProgramProperties(CCompileIEC& build, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override;

private:
    CCompileIEC& m_build;
};

class CdlgDrivePgmInfo : public ui::Dialog {
    Q_OBJECT
public:
    enum Item : int { kName = 565, kVersion = 566 };
    CdlgDrivePgmInfo(const std::string& name, const std::string& version, QWidget* parent = nullptr);
};

// The row information of a watch row: its location, size, bit and format.
class CdlgWatchVarInfo : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int kText = 517;
    explicit CdlgWatchVarInfo(const std::string& text, QWidget* parent = nullptr);
};
