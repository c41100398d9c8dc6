/*
 * Holds the dictionary rows in one vector and the list's order in another, m_order, whose entries
 * are indexes into the first. Calls that take a position mean a place in the list, so RowAt() goes
 * through m_order before it reaches a row. Three maps give lookup by title, CAN text and 16-bit
 * Modbus address. A timer with its own id and period serves continuous reading, with flags for
 * running and paused.
 */
#pragma once
// "Object dictionary": every object of the connected device's dictionary, found by title, Modbus
// address or CAN index, read and written as a number or, for a domain, through a file. Modeless.
#include <map>
#include <string>
#include <vector>

#include "device/description/DictionaryBrowser.h"
#include "ui/Dialog.h"

class CTesk;
class QTableWidget;

namespace app {

class CdlgLeggiScriviVocabolario : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 204;
    enum : int {
        IDC_MODBUS = 503,
        IDC_VALUE = 504,
        IDC_CAN = 505,
        IDC_HEX = 506,
        IDC_LIST = 507,
        IDC_NAME = 510,
        IDC_SHOW_MODBUS = 516,
        IDC_SHOW_CAN = 517,
        IDC_FILTER = 518,
        IDC_FILE = 519,
        IDC_SIZE = 520,
        IDC_RESET = 521,
        IDC_CONTINUOUS = 522,
        IDC_RESULT = 523,
        IDC_READ = 622,
        IDC_WRITE = 623,
        IDC_PAUSE = 1101,
        IDC_CAN_LABEL = 1131,
        IDC_PATH = 1884,
        IDC_APPLY = 1885,
        IDC_HELP_BUTTON = 2011,
        IDC_LABELS = 3000,
    };
    static constexpr unsigned kSelectMessage = ui::WM_APP + 1;
    static constexpr uintptr_t kContinuousTimer = 153;
    static constexpr uint32_t kContinuousMs = 1000;

    // `debugMode`: debug objects are listed too.
    CdlgLeggiScriviVocabolario(CTesk* device, bool debugMode, QWidget* parent = nullptr);
    ~CdlgLeggiScriviVocabolario() override;

    QTableWidget* List() const { return m_list; }
    int CurrentRow() const { return m_current; }
    // List position of a row index, -1 when not listed.
    int PositionOfTitle(const std::string& title) const;
    int ListedCount() const { return static_cast<int>(m_order.size()); }
    // Two steps: with m_order = {4, 0, 2}, RowAt(1) gives m_rows[0]. The position isn't checked,
    // so it must lie between 0 and ListedCount() - 1. The result refers into m_rows and must not
    // be kept once that vector is changed.
    const DictListRow& RowAt(int position) const {
        return m_rows[static_cast<size_t>(m_order[static_cast<size_t>(position)])];
    }
    void ClickRow(int position);
    void SortBy(int column);
    bool ContinuousRunning() const { return m_timerRunning; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnTimer(uintptr_t timerId) override;
    void OnShowWindow(bool show) override;
    void OnDestroy() override;
    void OnCancel() override;
    // The empty body means that an OK command leaves the dialog open.
    void OnOK() override {}
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    void LoadRows();
    void ApplyFilter();
    void FillList();
    void RebuildMaps();
    void Select(int position, bool force);
    void Find(int id);
    void StopContinuous();
    void Normalise(int changed);
    void Read(bool continuous);
    void Write();
    void ApplyColumnWidths();
    void SetTextQuiet(int id, const std::string& text);
    bool Connected() const;

    CTesk* m_pDevice;
    bool m_debugMode;
    QTableWidget* m_list = nullptr;
    std::vector<DictListRow> m_rows;
    std::vector<int> m_order;  // row indexes in list order
    std::string m_filter;
    // A map holds one entry a key, so of several rows with an equal key only one can be found
    // through it.
    std::map<std::string, int> m_byTitle, m_byCan;
    std::map<uint16_t, int> m_byModbus;
    int m_current = -1;
    bool m_filling = false;
    bool m_rewriting = false;
    bool m_timerRunning = false;
    bool m_paused = false;
    bool m_shownOnce = false;
};

}  // namespace app
