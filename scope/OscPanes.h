#pragma once
// The Channels page of the oscilloscope sheet: per channel the "Enable" box, the variable, the colour
// swatch, the out-of-range arrows, the offset and a pane; a pane for the time axis; the cursors dialog
// and the buttons that open the other oscilloscope windows. A pane (`CPaneCtrl` holding `CPane1`)
// sets the value per division, the display mode and the offset of the trace it controls: the channel's
// own element, or its memory copy, or both.
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "graph/Scale.h"
#include "graph/ScopePane.h"
#include "ui/Dialog.h"

class CTesk;
class CScopeCtrl;
class CScopeCtrlModel;
class CPS_Osc;
class CdlgOscTrigger;
class CdlgOscCursors;
class CdlgOscMemory;
class CPaneCtrl;
class CPP_OscPanes;
class QComboBox;
class QPushButton;

// The step of the time pane's arrows after they were held for that long.
int OffsetSpinIncrement(double secondsHeld);
// The resolution of the offset a pane shows for a value per division: 10^trunc(log10(step) - 5).
double PaneOffsetResolution(double step);

class CPane1 : public ui::Dialog, public IScopePane {
    Q_OBJECT
public:
    enum : int {
        kScale = 1001,
        kMode = 1005,
        kName = 1006,
        kModeLabel = 219,
        kSpinY = 205,
        kSpinX = 206,
        kCenterX = 225,
        kCenterY = 226
    };
    // wParam the plot control, lParam the element id.
    static constexpr ui::UINT kAttachMessage = platform::WM_APP + 1;
    // The code the pane gives its page when its element's colour changed.
    static constexpr short kColorChangedCode = -10;

    explicit CPane1(CPaneCtrl& owner);

    // IScopePane
    CScale& GetScale() override { return m_scale; }
    platform::WindowHandle GetWindowHandle() const override { return GetSafeHwnd(); }
    void SetName(const std::string& name) override;
    void SetMode(int mode) override;

    // 0 when the selected step is still in the list, 1 when the nearest was selected instead.
    int FillScaleCombo();
    void UpdateModeVisibility();
    // Stores the control and registers the pane with it (the X axis for a negative id).
    void AttachTo(CScopeCtrl* scope, int elementId);
    CScopeCtrl* Scope() const { return m_scope; }
    double Offset() const { return m_offset; }
    void SetOffset(double offset) { m_offset = offset; }
    const std::string& Name() const { return m_name; }

    // The handlers, as the controls and messages run them.
    void OnSelectScale();
    void OnSelectMode();
    void OnOffsetSpin(int delta);
    void OnCenter();
    void OnScaleChanged();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    bool IsXAxis() const;
    // The element a change acts on, then with "Both" the memory copy; only elements that exist.
    std::vector<int> Targets() const;
    bool Select(int id);
    CScopeCtrlModel& M() const;
    CPaneCtrl& m_owner;
    QPointer<CScopeCtrl> m_scope;  // the control may go first when the sheet is deleted
    CScale m_scale;
    std::vector<double> m_shownSteps;  // the steps the combo lists, in its order
    double m_offset = 0.0;
    int m_mode = 2;
    std::string m_name;
};

class CPaneCtrl : public QWidget {
    Q_OBJECT
public:
    enum LinkMode : int16_t { kLinkChannel = 0, kLinkMemory = 1, kLinkBoth = 2 };
    explicit CPaneCtrl(int paneIndex, QWidget* parent = nullptr);
    ~CPaneCtrl() override;

    // Binds the pane to an element of the control (-1: the time axis); 1 without a control.
    int Attach(CScopeCtrl* scope, int elementId);
    bool AddScaleStep(const char* label, double value);
    void BuildScale(short minCount, const char* unit, double from, double to);

    CPane1& Pane() { return *m_pane; }
    int PaneIndex() const { return m_paneIndex; }
    int ElementId() const { return m_elementId; }
    void SetElementId(int id) { m_elementId = id; }
    bool IsXAxis() const { return m_elementId < 0; }
    bool HasMemory() const { return memoryElement >= 1; }
    // The element the pane acts on: the memory copy with link mode 1, else its own.
    int TargetElement() const { return linkMode == kLinkMemory && HasMemory() ? memoryElement : m_elementId; }

    CPP_OscPanes* owner = nullptr;
    int16_t linkMode = kLinkChannel;
    int memoryElement = 0;

private:
    int m_paneIndex;
    int m_elementId = 0;
    CPane1* m_pane;
};

class CPP_OscPanes : public ui::Dialog, public IScopeOwner {
    Q_OBJECT
public:
    enum : int {
        kEnable1 = 516,  // 516-519
        kOffset1 = 542,  // 542-545
        kOffsetX = 546,
        kUpdateOffset1 = 550,  // 550-553
        kUpdateOffsetX = 554,
        kSwatch1 = 535,  // 535-538
        kXChannel = 509,
        kCursorsGroup = 1557,
        kAutoscale = 524,
        kLoad = 525,
        kSave = 526,
        kViewMode = 527,
        kViewMemory = 727,
        kViewOptions = 728,
        kViewTrigger = 730,
        kViewScreen = 731,
        kPaneX = 1005,
        kPane1 = 1001  // 1001-1004
    };
    static constexpr int kChannelCombo[4] = {680, 575, 577, 580};
    static constexpr int kUpperIndicator[4] = {655, 657, 659, 661};
    static constexpr int kLowerIndicator[4] = {656, 658, 660, 662};
    // Posted to the page after a plot: the control is redrawn whole.
    static constexpr ui::UINT kPlotInvalidateMessage = platform::WM_USER + 0x22;  // 0x422

    CPP_OscPanes(CTesk& device, CPS_Osc& sheet, QWidget* parent = nullptr);
    ~CPP_OscPanes() override;

    QComboBox* ChannelCombo(int channel) const;
    QPushButton* Button(int id) const;
    CdlgOscCursors& Cursors() { return *m_cursors; }
    CdlgOscMemory& Memory() { return *m_memory; }
    // 0 the time axis, 1-4 the channels.
    CPaneCtrl& PaneWindow(int index) { return *m_panes[static_cast<size_t>(index)]; }

    void FillChannelCombos();
    void UpdateChannelControls();
    void UpdateChannelColors();
    // The selection and check-box handlers of channel 0-3.
    void OnSelChangeChannel(int channel);
    void OnEnableChannel(int channel);
    bool SelectChannelVariable(int channel, const std::string& title, bool check);

    void OnDataReady();
    void PlotChannels();
    void LockChannelControls();
    void UnlockChannelControls();
    void RestoreChannelColors();
    void UpdateRangeIndicators(int channel);
    // Channel -1 the time axis, 0-3 the channels.
    void ShowOffsetValue(int channel, double value);
    void UpdateOffsetEdit(int channel);
    void OnAutoscale();
    void OnUpdateOffset(int channel);
    void ApplyPaneOffset(CPaneCtrl& pane, double offset);
    void OnPaneColorChanged(int pane, short code);
    void OnPaneScaleChanged(int pane, double factor, double offset);
    // 0 "On medium value", 1 "On zero value".
    void OnAnchor(int anchor);
    void OnCursorMoved() override;
    void OnViewMemory();
    // The memory copies are gone from the plot: every pane controls its channel again.
    void ForgetMemoryCopies();
    void OnViewTrigger();
    void OnViewScreen();
    // The page's part of the switch between acquire and view mode.
    void ShowViewMode(bool view);
    // "VelocityUnits" and the other three families become the user's unit; other texts stay.
    std::string UnitDisplayName(const std::string& unit) const;

    uint32_t SwatchColor(int channel) const;
    // Whether the channel's arrow shows points above (upper) or below the plot.
    bool RangeIndicatorLit(int channel, bool upper) const;
    // Set by a preset: the next plot autoscales once.
    bool autoscaleAfterPreset = false;

protected:
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    CScopeCtrl& Ctrl() const;
    void PaintSwatch(int channel);
    void SetIndicator(int id, bool lit, bool upper);
    CTesk& m_device;
    CPS_Osc& m_sheet;
    QPointer<CScopeCtrl> m_ctrl;
    std::array<CPaneCtrl*, 5> m_panes{};
    CdlgOscCursors* m_cursors = nullptr;
    CdlgOscMemory* m_memory = nullptr;
    std::array<uint32_t, 4> m_swatch{};
    std::array<std::array<bool, 2>, 4> m_lit{};
};
