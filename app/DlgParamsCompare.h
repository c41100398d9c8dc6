#pragma once
// "Compare parameters files": two parameters files (chosen or read from the device) compared by the
// comparison engine, the differences in a grid with their explanations, and their export through a
// template chosen in "Export paramters difference".
#include <functional>
#include <string>
#include <vector>

#include "device/files/ParamsCompare.h"
#include "ui/Dialog.h"

class CTesk;
namespace ui {
class CGridCtrl;
}

namespace app {

class CDlgParamsCompare : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 1076;
    enum : int {
        IDC_FILE1 = 517,
        IDC_FILE2 = 518,
        IDC_EXPORT = 522,
        IDC_READ1 = 528,
        IDC_READ2 = 529,
        IDC_INFO = 1712,
        IDC_GRID = 1998,
        IDC_REFRESH = 2001,
        IDC_BROWSE1 = 2010,
        IDC_BROWSE2 = 2011,
        IDC_LABEL1 = 3001,
        IDC_LABEL2 = 3002,
    };

    explicit CDlgParamsCompare(CTesk* device, QWidget* parent = nullptr);
    ~CDlgParamsCompare() override;

    // The known dictionaries; null: the communication window's list.
    std::function<std::vector<CParamsCompare::DictionaryEntry>()> dictionaryList;
    // Where the export templates lie; empty: the program's folder.
    std::string templateFolder;

    ui::CGridCtrl* Grid() const { return m_grid; }
    const CParamsCompare& Engine() const { return m_compare; }
    // The file of an edit (0 or 1) is one of the dialog's own temporary files.
    bool IsTemporary(int file) const { return m_temporary[file]; }
    void Compare();
    void SelectRow(int gridRow);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnDestroy() override;

private:
    void Browse(int file);
    void ReadOnline(int file);
    void Export();
    // Gives the edit a new file; a temporary file it named before is deleted.
    void SetFile(int file, const std::string& path, bool temporary);
    void DropTemporary(int file);

    CTesk* m_pDevice;
    ui::CGridCtrl* m_grid = nullptr;
    CParamsCompare m_compare;
    bool m_temporary[2] = {false, false};
};

// "Export paramters difference": the template and the order of the export.
class CDlgParamTempSel : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 1077;
    enum : int { IDC_TEMPLATES = 1001, IDC_DESCR, IDC_ORDER, IDC_TEMPLATES_LABEL, IDC_ORDER_LABEL };
    CDlgParamTempSel(const std::vector<CParamsCompare::ExportTemplate>& templates, int chosen, int order,
                     QWidget* parent = nullptr);
    int m_nTemplate;
    int m_nOrder;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override;

private:
    const std::vector<CParamsCompare::ExportTemplate>& m_templates;
};

}  // namespace app
