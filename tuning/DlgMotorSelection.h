#pragma once
// The motor selection (dialog 163): the motors as a table whose columns the catalogue's `View`
// describes, sortable by a header click; returns the indexes of the chosen motors.
#include <cstdint>
#include <string>
#include <vector>

#include "device/motors/MotorView.h"
#include "ui/Dialog.h"
#include "ui/GridCtrl.h"
#include "widgets/DlgItemResizer.h"

class CXmlNode;

namespace tuning {

class CDlgMotorSelection : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { IDD = 163, IDC_GRID = 1492, IDC_SELECT_ALL = 503, IDC_UNSELECT_ALL = 504 };
    static constexpr uint16_t kNoPreselection = 0xFFFF;
    static constexpr double kGridFontPoints = 8.5;

    explicit CDlgMotorSelection(QWidget* parent = nullptr);

    // Set before the dialog runs.
    std::string m_title, m_selectCaption;
    bool m_single = true;
    std::vector<const CXmlNode*> m_motors;
    // On entry at most one index, the motor selected at the start; on return the chosen ones.
    std::vector<uint16_t> m_result;
    CXmlNode* m_view = nullptr;

    ui::CGridCtrl& Grid() { return *m_grid; }
    // The sort function of the grid: by the type in the first cell's value.
    static int CompareCells(const std::string& text1, intptr_t data1, const std::string& text2, intptr_t data2);
    // Selects the row of that motor index and scrolls it into view.
    void SelectMotor(uint16_t index);

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    void OnSize(int width, int height) override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    void OnOK() override;

private:
    void BuildTable();

    ui::CGridCtrl* m_grid = nullptr;
    widgets::CDlgItemResizer m_resizer;
    CMotorView m_table;
    uint16_t m_preselected = kNoPreselection;
    bool m_built = false;
};

// Runs the dialog; the chosen indexes inside `motors`, top row first.
std::vector<int> RunMotorSelection(QWidget* parent, const std::string& title, bool single, const std::string& caption,
                                   CXmlNode* view, const std::vector<const CXmlNode*>& motors,
                                   const std::vector<int>& preselected);

}  // namespace tuning
