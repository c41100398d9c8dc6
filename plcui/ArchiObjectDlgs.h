#pragma once
// The object dialogs of "Create archive": general information, boot, the boot version choice,
// firmware, IEC program and parameters. Each shows the options its description declares, preset and
// fixed as the options say, and stores the choice in its object on OK.
#include <functional>
#include <string>
#include <vector>

#include "plc/Archivio.h"
#include "ui/Dialog.h"

namespace plcui {

class CArchiInfoDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 1085;
    enum : int {
        IDC_NAME = 2045,
        IDC_VERSION = 2046,
        IDC_AUTHOR = 2047,
        IDC_COMPANY = 2048,
        IDC_DESCRIPTION = 2049,
        IDC_DATE = 2057,
        IDC_TIME = 2056,
        IDC_NOW = 2058
    };
    explicit CArchiInfoDlg(CArchiGeneralInfo& object, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override;

private:
    CArchiGeneralInfo& object_;
};

class CArchiBootDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 1080;
    enum : int {
        IDC_BEST = 2025,
        IDC_SAME = 2026,
        IDC_COMPATIBLE = 2027,
        IDC_SELECT = 2030,
        IDC_CHOSEN = 2041,
        IDC_BINARY = 517,
        IDC_XML = 518
    };
    // `select` runs the version choice and returns the chosen version's text (empty: none chosen).
    CArchiBootDlg(CArchiBoot& object, std::function<std::string()> select, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override;

private:
    CArchiBoot& object_;
    std::function<std::string()> select_;
};

class CArchiSelectDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 1081;
    enum : int { IDC_TITLE = 2033, IDC_LIST = 663 };
    CArchiSelectDlg(std::string title, std::vector<std::string> versions, QWidget* parent = nullptr);
    int Chosen() const { return chosen_; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    std::string title_;
    std::vector<std::string> versions_;
    int chosen_ = -1;
};

class CArchiFirmwareDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 1082;
    enum : int { IDC_BINARY = 517, IDC_XML = 518 };
    explicit CArchiFirmwareDlg(CArchiFirmware& object, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    CArchiFirmware& object_;
};

class CArchiIECDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 1083;
    enum : int { IDC_EDITOR = 2043, IDC_FILE = 2044, IDC_PATH = 2022, IDC_BROWSE = 2021, IDC_COMPILE = 517 };
    // `choose` asks the compiled program file (empty: cancelled).
    CArchiIECDlg(CArchiIEC& object, std::function<std::string()> choose, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override;

private:
    CArchiIEC& object_;
    std::function<std::string()> choose_;
};

class CArchiParamDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 1084;
    enum : int { IDC_TARGET = 2044, IDC_FILE = 2045, IDC_PATH = 2022, IDC_BROWSE = 2021 };
    CArchiParamDlg(CArchiParam& object, std::function<std::string()> choose, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override;

private:
    CArchiParam& object_;
    std::function<std::string()> choose_;
};

}  // namespace plcui
