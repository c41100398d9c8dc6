#pragma once
// The AVR setup window's parameter grids: rows from a section of the description, values scaled by
// their K, refreshed from the device and, on the editable pages, written by the window's Write.
// "AVR", "Alternator", "Control", "Regulator" and "Diagnostic" are this page with their own rules.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "avrsupply/AvrPage.h"
#include "device/files/ParamRowSet.h"
#include "platform/UserPrompt.h"
#include "ui/GridCtrl.h"
#include "ui/WinTypes.h"

class QVBoxLayout;
class QHBoxLayout;

namespace avrsupply {

class CAvrParamPage : public CAvrPage {
    Q_OBJECT
public:
    static constexpr int IDC_GRID = 1492;
    static constexpr int IDC_DIAGNOSTIC_GRID = 2004;
    // Which rows the page's Write sends.
    enum class WriteRule { None, EditableCells, DictionaryRight };
    struct Config {
        int templateId;
        const char* section;  // below the description's root
        int gridId = IDC_GRID;
        int accessThreshold = -1;  // the level that unlocks editing; -1: no level rule
        bool readOnly = false;     // never edited, never paused
        WriteRule writeRule = WriteRule::EditableCells;
        bool setsModified = true;
    };

    CAvrParamPage(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, const Config& config,
                  QWidget* parent = nullptr);
    ~CAvrParamPage() override;

    void WriteValues() override;
    // The rows' editing and colours by the device object's access level (pages with a level rule).
    virtual void ApplyAccessLevel();
    bool AccessGranted() const;

    ui::CGridCtrl* Grid() const { return m_grid; }
    const std::vector<std::unique_ptr<_ParamDiag>>& Rows() const { return m_rows; }
    const _ParamDiag* FindRow(const std::string& name) const;
    // Colour of the cells of a row that cannot be edited.
    ui::COLORREF ReadOnlyColour() const;
    // The value texts of a refresh step: each row's cell whose text differs takes the new one
    // (`changed` is told of it); true when any changed. The caller repaints once.
    static bool RefreshRowTexts(ui::CGridCtrl& grid, const std::vector<std::unique_ptr<_ParamDiag>>& rows,
                                const std::function<void(const _ParamDiag&)>& changed = {});

protected:
    bool OnInitDialog() override;
    ui::LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    void OnSize(int width, int height) override;

    void ReadOnce() override;
    int StartGroup(uint32_t periodMs) override;
    void StopGroup(int group) override;
    void RefreshStep() override;

    // Cells read and polled ahead of the rows.
    virtual std::vector<avrcells::CellTarget> ExtraCells() { return {}; }
    // Before the rows in each refresh step.
    virtual void RefreshExtras() {}
    // A row's text changed in a refresh step.
    virtual void RowRefreshed(const _ParamDiag& row) { (void)row; }
    // The page's controls around the grid: by default a layout that BuildLayout fills.
    virtual void BuildPage();
    // Puts the grid (and whatever the page adds) into the page's layout.
    virtual void BuildLayout(QVBoxLayout& layout);
    // The rows' values the page's Write sends: rows holding a number, by the page's rule.
    std::vector<std::pair<std::string, uint32_t>> RowsToWrite(std::vector<const _ParamDiag*>* rows) const;
    // Writes the values in one execution and reports each failure; the number of failures.
    int WriteAndReport(const std::vector<std::pair<std::string, uint32_t>>& values);
    QHBoxLayout* AddButtonRow(QVBoxLayout& layout, std::initializer_list<std::pair<int, const char*>> buttons);
    void RunCommand(const char* command);
    // The rows' cell editing and colours: editable rows white, the others grey.
    void ColourRows(bool editable);

    Config m_config;
    ui::CGridCtrl* m_grid = nullptr;
    std::vector<std::unique_ptr<_ParamDiag>> m_rows;
    avrcells::CPageGroups m_groups;
    std::vector<int> m_buttons;  // enabled with the access level

private:
    void SetupGrid();
    void AddRows();
};

// "AVR": the factory page (level 2).
class CPP_AvrFactory : public CAvrParamPage {
    Q_OBJECT
public:
    static constexpr int IDC_SAVE_FACTORY = 1337, IDC_SAVE_HW_INFO = 1338;
    CPP_AvrFactory(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent = nullptr);

protected:
    void BuildLayout(QVBoxLayout& layout) override;
    bool OnCommand(int id, int notification) override;
};

// "Alternator" (level 1).
class CPP_AvrAlternator : public CAvrParamPage {
    Q_OBJECT
public:
    static constexpr int IDC_RECALCULATE = 519, IDC_DELETE_DATA = 1263;
    CPP_AvrAlternator(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent = nullptr);

protected:
    void BuildLayout(QVBoxLayout& layout) override;
    bool OnCommand(int id, int notification) override;
};

// "Control": the control mode above the filter rows.
class CPP_AvrControl : public CAvrParamPage {
    Q_OBJECT
public:
    static constexpr int IDC_MODE = 1329, IDC_MODE_GROUP = 1333, IDC_FILTER_GROUP = 1334;
    CPP_AvrControl(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent = nullptr);
    void WriteValues() override;
    const CParamDw& ModeCell() const { return m_mode; }

protected:
    bool OnInitDialog() override;
    void BuildLayout(QVBoxLayout& layout) override;
    bool OnCommand(int id, int notification) override;
    std::vector<avrcells::CellTarget> ExtraCells() override;
    void RefreshExtras() override;

private:
    std::string m_modeCell;
    CParamDw m_mode;
};

class CPP_AvrRegulator : public CAvrParamPage {
    Q_OBJECT
public:
    CPP_AvrRegulator(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent = nullptr);
};

// "Diagnostic": read only, refreshed on every tick.
class CPP_AvrDiagnostic : public CAvrParamPage {
    Q_OBJECT
public:
    CPP_AvrDiagnostic(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent = nullptr);
};

// The question of "Delete alternator data": the one place that words it and marks its kind.
platform::PromptRequest DeleteAlternatorDataQuestion(platform::WindowHandle owner);

}  // namespace avrsupply
