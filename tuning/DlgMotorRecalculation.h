#pragma once
// "Motor parameters recalculation" (dialog 998): the motor chosen on the motor page, its data, the
// drive's maxima and the feedback sensor, and the recalculated parameters in a grid that the user may
// edit before they are written. It ends only through Write (1) or Discard (2).
#include <memory>
#include <string>
#include <vector>

#include "device/motors/MotorRecalculation.h"
#include "device/tesk/TeskOwner.h"
#include "ui/Dialog.h"
#include "ui/GridCtrl.h"

class CTesk;
class CXmlNode;

namespace tuning {

class CdlgMotorRecalculation : public ui::Dialog {
    Q_OBJECT
public:
    enum : int {
        IDD = 998,
        IDC_MOTOR = 604,
        IDC_MODEL = 633,
        IDC_MANUFACTURER = 634,
        IDC_RATED_CURRENT = 504,
        IDC_HOLD_TORQUE = 650,
        IDC_DETENT_TORQUE = 641,
        IDC_INERTIA = 651,
        IDC_INDUCTANCE = 652,
        IDC_RESISTANCE = 653,
        IDC_MAX_RATED = 635,
        IDC_MAX_PEAK = 636,
        IDC_MAX_SUPPLY = 637,
        IDC_SENSOR_TYPE = 508,
        IDC_SENSOR_TEXT = 1133,
        IDC_RESOLUTION = 509,
        IDC_GRID = 1492,
        IDC_RECALCULATE = 1724,
        IDC_DO_NOT_RECALCULATE = 521,
        IDC_WRITE = 1463,
        IDC_DISCARD = 1165,
    };
    static constexpr uintptr_t kRefreshTimer = 1235;
    static constexpr uint32_t kRefreshPeriodMs = 400;
    enum : int { kResultWritten = 1, kResultDiscarded = 2 };
    // Grid colours (0x00BBGGRR).
    static constexpr ui::COLORREF kGroupColour = 0x00C0C0C0, kNoUnitColour = 0x00DCDCDC;

    // The motor page's lists (device/tesk/TeskOwner.h): the motor entries, the sensor type and resolution
    // entries with the description's lists they were made from, and the fixed sensor's text.
    CdlgMotorRecalculation(CTesk& device, MotorRecalculationLists lists, QWidget* parent = nullptr);
    ~CdlgMotorRecalculation() override;

    CMotorRecalculation& Recalculation() { return m_recalculation; }
    ui::CGridCtrl& Grid() { return *m_grid; }

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    void OnTimer(uintptr_t timerId) override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override {}
    void OnCancel() override {}
    void HandleEnter() override {}
    void HandleEscape() override {}
    void HandleClose() override {}

private:
    // Fills a drop-down list with the page's entries, text and item data, and its selection.
    void FillList(int id, const MotorPageList& list);
    void InitGrid();
    void FillGrid();
    void RefreshValues();
    void OnSelchangeMotor();
    void OnSelchangeSensorType();
    void OnSelchangeResolution();
    void FirstChange();
    void ShowRecalculationButtons(bool show);
    void OnWrite();
    void OnDiscard();
    CXmlNode* SelectedMotor() const;

    CTesk& m_device;
    MotorRecalculationLists m_lists;
    CMotorRecalculation m_recalculation;
    ui::CGridCtrl* m_grid = nullptr;
    bool m_shown = false;
};

// Runs the dialog modally over the motor page's lists: Written, Discarded, or NotRun when it ended
// any other way.
MotorRecalculationResult RunMotorRecalculation(CTesk& device, const MotorRecalculationLists& lists, QWidget* parent);

}  // namespace tuning
