#pragma once
// `CdlgBus`: the frame's "Bus" tab, which holds the sub-page of the connected device's fieldbus:
// `CdlgBusCANopen`, `CdlgBusMB485`, `CdlgBusProfibus` with their fixed layouts, and
// `CdlgBusEtherCAT`, whose labelled edits come from the description. Each polls its cells while
// shown and writes the programmed values; an edit locks the frame's page change until Write or Cancel.
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "avrsupply/AvrPage.h"
#include "device/avrsupply/BusDescription.h"
#include "device/files/ParamRowSet.h"
#include "platform/Clock.h"

class QPushButton;

namespace avrsupply {

// What the frame hands to its bus page.
struct BusPageHooks {
    // The frame's edit lock marker: 111 while a page holds unwritten edits, -1 when free.
    std::function<void(int marker)> setEditingPage;
};

// The part the three fixed-layout pages share: description, polling, edit mode and Write's frame.
class CBusFixedPage : public CAvrPage {
    Q_OBJECT
public:
    static constexpr int IDC_FRAME = 1689, IDC_NODE_GROUP = 1690, IDC_DIP_LABEL = 1691, IDC_PROGRAMMED_LABEL = 1688,
                         IDC_DIP_ADDRESS = 507, IDC_ADDRESS = 503, IDC_DIP_RANGE = 1692, IDC_RANGE = 1693,
                         IDC_SETUP = 903, IDC_COUNTERS = 1707, IDC_COUNTER_LABEL = 1699, IDC_COUNTER = 1703,
                         IDC_WRITE = 1463, IDC_CANCEL = 1165, IDC_SAVE_ALL = 1026, IDC_BAUD_GROUP = 1687,
                         IDC_BAUD_DIP_LABEL = 1685, IDC_BAUD_PROGRAMMED_LABEL = 1683, IDC_DIP_BAUD = 904,
                         IDC_BAUD = 1163, IDC_BAUD_UNIT_DIP = 1686, IDC_BAUD_UNIT = 1684;
    static constexpr int kEditingPageMarker = 111;
    static constexpr uint32_t kGroupPeriodMs = 997;
    // Where the page's cells go: the device object's bus cells.
    enum BusCell : int { kSetup = 0, kAddress, kBaud, kTimeOut, kTxDelay, kParity, kStopBit, kWordOrder };

    CBusFixedPage(CTesk* device, BusPageHooks hooks, platform::Clock& clock, bus::FixedPage page, uint32_t stepMs,
                  QWidget* parent);
    ~CBusFixedPage() override;

    // `WM_BUS_INIT`: reads the description for the fieldbus type.
    void OnBusInit(int busType);
    const bus::FixedBusDescription& BusDescription() const { return m_bus; }
    CParamDw& Counter(size_t index) { return m_counters[index]; }
    bool Writing() const { return m_writing; }
    // The user changed a control: edit mode, unless a refresh or a write runs.
    void SetEditMode(bool edit);

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    bool OnCommand(int id, int notification) override;
    void ReadOnce() override {}
    int StartGroup(uint32_t periodMs) override;
    void StopGroup(int group) override;
    void RefreshStep() override;

    // The page's own controls and rules.
    virtual const ui::DialogTemplate& Template() const = 0;
    virtual void RefreshControls() = 0;
    // The writes in the page's order; false when one failed (its message shown) or a field was refused.
    virtual bool WriteAll() = 0;
    // The cells polled after "DipSwitches", in the page's order.
    virtual std::vector<std::pair<std::string, CParamDw*>> PolledCells() = 0;
    // The controls disabled while online without a description.
    virtual std::vector<int> ProgrammedControls() const = 0;
    virtual bool IsEditControl(int id, int notification) const;

    CParamDw& Bus(BusCell cell);
    CParamDw& Dip();
    bool Focused(int id) const { return GetFocusItem() == id; }
    // Sets an edit's text only when it differs.
    void SetText(int id, const std::string& text);
    void RefreshDip(bool withBaud);
    void RefreshCounters();
    // A drop-down list of choices from the cell: status 0 selects the value's entry (the empty entry
    // when the list lacks it), 1 "nonexistent", 2 "read error"; other statuses by `notReadEmpty`.
    void RefreshList(int id, const bus::BusList& list, const CParamDw& cell, bool notReadEmpty, bool keepSame);
    void RefreshCheck(const CParamDw& cell, bool keepSame, bool otherStatusIndeterminate);

    // Write's steps. Fields are checked before anything is sent.
    bool CheckFields(const std::vector<int>& edits);
    bool WriteCell(const std::string& cell, CParamDw& target, uint32_t value, const std::string& failure);
    // The address edit; offline, the parameters then count as modified.
    bool WriteAddress();
    bool WriteList(int id, const std::string& cell, CParamDw& target, const char* failure);
    bool WriteCheck();
    bool WriteCounters();
    void ShowFailure(const std::string& text);

    BusPageHooks m_hooks;
    bus::FixedPage m_page;
    bus::FixedBusDescription m_bus;
    CParamDw m_counters[bus::kMaxCounters];
    avrcells::CPageGroups m_groups;
    bool m_refreshing = false;
    bool m_writing = false;
    bool m_clearFocus = false;
    bool m_viewMode = true;
    bool m_busInitDone = false;
    bool m_fieldRefused = false;
};

class CdlgBusCANopen : public CBusFixedPage {
    Q_OBJECT
public:
    static constexpr int IDD = 992;
    static constexpr uint32_t kStepPeriodMs = 400;
    CdlgBusCANopen(CTesk* device, BusPageHooks hooks, platform::Clock& clock, QWidget* parent = nullptr);

protected:
    const ui::DialogTemplate& Template() const override;
    void RefreshControls() override;
    bool WriteAll() override;
    std::vector<std::pair<std::string, CParamDw*>> PolledCells() override;
    std::vector<int> ProgrammedControls() const override { return {IDC_BAUD, IDC_SETUP, IDC_ADDRESS}; }
};

class CdlgBusMB485 : public CBusFixedPage {
    Q_OBJECT
public:
    static constexpr int IDD = 993;
    static constexpr int IDC_PARITY_LABEL = 1676, IDC_PARITY = 1164, IDC_STOP_LABEL = 1677, IDC_STOP = 1166,
                         IDC_PROTOCOL = 1675, IDC_TIMEOUT_LABEL = 1679, IDC_TIMEOUT = 1674, IDC_TIMEOUT_UNIT = 1682,
                         IDC_TXDELAY_LABEL = 1680, IDC_TXDELAY = 518, IDC_TXDELAY_UNIT = 1681, IDC_WORDS_LABEL = 1678,
                         IDC_WORDS = 1167;
    static constexpr uint32_t kStepPeriodMs = 300;
    CdlgBusMB485(CTesk* device, BusPageHooks hooks, platform::Clock& clock, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    const ui::DialogTemplate& Template() const override;
    void RefreshControls() override;
    bool WriteAll() override;
    std::vector<std::pair<std::string, CParamDw*>> PolledCells() override;
    std::vector<int> ProgrammedControls() const override { return {IDC_BAUD, IDC_SETUP, IDC_ADDRESS}; }
    bool IsEditControl(int id, int notification) const override;

private:
    void RefreshScaledEdit(int id, const CParamDw& cell, bool tenths);
    bool m_listsFilled = false;
};

class CdlgBusProfibus : public CBusFixedPage {
    Q_OBJECT
public:
    static constexpr int IDD = 994;
    static constexpr uint32_t kStepPeriodMs = 400;
    CdlgBusProfibus(CTesk* device, BusPageHooks hooks, platform::Clock& clock, QWidget* parent = nullptr);

protected:
    const ui::DialogTemplate& Template() const override;
    void RefreshControls() override;
    bool WriteAll() override;
    std::vector<std::pair<std::string, CParamDw*>> PolledCells() override;
    std::vector<int> ProgrammedControls() const override { return {IDC_SETUP, IDC_ADDRESS}; }
};

class CdlgBusEtherCAT : public CAvrPage {
    Q_OBJECT
public:
    static constexpr int IDD = 1004;
    static constexpr int IDC_FRAME = 1689, IDC_WRITE = 1463, IDC_ABANDON = 1165;
    static constexpr uint32_t kGroupPeriodMs = 751, kStepPeriodMs = 377;
    static constexpr int kSkippedAfterWrite = 2;
    // Posted to the page after an edit ends: the keyboard focus goes.
    static constexpr ui::UINT WM_BUS_CLEAR_FOCUS = platform::WM_APP + 2;

    CdlgBusEtherCAT(CTesk* device, platform::Clock& clock, QWidget* parent = nullptr);
    ~CdlgBusEtherCAT() override;

    const bus::CEtherCatLayout& Layout() const { return m_layout; }
    bus::PEdit* EditedEdit() const { return m_edited; }
    // The cell of a name, null when the page has none.
    CParamDw* Cell(const std::string& name) const;
    QPushButton* WriteButton() const;
    QPushButton* AbandonButton() const;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void OnCancel() override { Abandon(); }
    void keyPressEvent(QKeyEvent* event) override;
    void ReadOnce() override;
    int StartGroup(uint32_t periodMs) override;
    void StopGroup(int group) override;
    void RefreshStep() override;

private:
    void ResolveCells();
    void LayoutControls();
    void Write();
    void Abandon();
    void EndEdit();

    bus::CEtherCatLayout m_layout;
    std::map<std::string, std::unique_ptr<CParamDw>> m_cells;
    bus::PEdit* m_edited = nullptr;
    avrcells::CPageGroups m_groups;
    bool m_refreshing = false;
};

class CdlgBus : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 991;
    static constexpr int IDC_INFO = 891;
    static constexpr const char* kNoDescription =
        "Not available bus information - please connect to a valid connection";

    CdlgBus(CTesk* device, BusPageHooks hooks, platform::Clock& clock = platform::SystemClock(),
            QWidget* parent = nullptr);
    ~CdlgBus() override;

    // The polling of the current type's sub-page (the device object's StartPolling and StopPolling).
    void StartPolling();
    void StopPolling();
    int BusType() const { return m_busType; }
    // The sub-page of the current type (null when none was made).
    CAvrPage* CurrentPage() const;
    CdlgBusCANopen* CANopen() const { return m_canopen.get(); }
    CdlgBusMB485* MB485() const { return m_mb485.get(); }
    CdlgBusProfibus* Profibus() const { return m_profibus.get(); }
    CdlgBusEtherCAT* EtherCAT() const { return m_ethercat.get(); }

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    void OnDestroy() override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void OnOK() override {}
    void OnCancel() override {}
    void HandleClose() override {}

private:
    void CreateBusPage();

    CTesk* m_tesk;
    BusPageHooks m_hooks;
    platform::Clock& m_clock;
    int m_busType = 6;
    std::unique_ptr<CdlgBusCANopen> m_canopen;
    std::unique_ptr<CdlgBusMB485> m_mb485;
    std::unique_ptr<CdlgBusProfibus> m_profibus;
    std::unique_ptr<CdlgBusEtherCAT> m_ethercat;
};

}  // namespace avrsupply
