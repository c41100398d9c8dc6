#pragma once
// `CdlgErrorDialog` "Show errors": a tree of the device's active warnings and alarms built from an
// error list (the description's ERRORLIST or the built-in one), refreshed every 2 s by reading the
// cells the list names. Closing only hides it.
#include <QImage>
#include <map>
#include <string>

#include "ui/Dialog.h"
#include "xml/XmlDocument.h"

class CTesk;
class QTreeWidget;
class QTreeWidgetItem;

namespace app {

class CdlgErrorDialog : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 102;
    enum : int { IDC_TREE = 502, IDC_PAUSE = 1101, IDC_RESET = 1027, IDC_UPDATE_ESI = 1254, IDC_HELP = 1028 };
    static constexpr uintptr_t kRefreshTimer = 1234;
    static constexpr uint32_t kRefreshMs = 2000;
    static constexpr int kPasses = 5;
    static constexpr uint32_t kPassWaitMs = 50;
    static constexpr uint32_t kEsiUpdateBit = 0x200;
    // Images of the tree: 0 red, 1 red and yellow, 2 yellow, 3-5 the folders, 6 green.
    static constexpr int kImageResources[7] = {130, 1070, 132, 133, 134, 135, 136};

    CdlgErrorDialog(CTesk& tesk, const CXmlNode& errorList, QWidget* parent = nullptr);
    ~CdlgErrorDialog() override;

    // A new connection's list replaces the old one; the tree starts again.
    void SetErrorList(const CXmlNode& errorList);
    void RefreshErrors();
    bool Paused() const;
    bool TimerRunning() const { return timerRunning_; }
    void StartRefreshTimer();
    void StopRefreshTimer();
    QTreeWidget* Tree() const;
    // The image index an item shows (-1 none).
    static int ImageOf(const QTreeWidgetItem* item);
    // Cells read by the last refresh, in order.
    const std::vector<std::string>& LastReads() const { return lastReads_; }
    // The CiA 402 state of the cached status word.
    static int GetDriveState(CTesk& tesk);
    // The help topic of "Help" and F1 for a device kind.
    static std::string HelpTopic(int deviceKind);

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    void OnTimer(uintptr_t timerId) override;
    bool OnCommand(int id, int notification) override;
    bool OnHelpInfo() override;
    void OnOK() override { hide(); }
    void OnCancel() override { hide(); }

private:
    int AddErrorItems(const CXmlNode& element, QTreeWidgetItem* parent, bool checkOnly);
    bool CellValue(const std::string& cell, uint32_t* value);
    QTreeWidgetItem* InsertItem(QTreeWidgetItem* parent, const CXmlNode& node);
    void ForgetItems(const CXmlNode& node);
    void DeleteItemOf(const CXmlNode& node);
    void SetImage(QTreeWidgetItem* item, int image);
    void ResetErrors();

    CTesk& tesk_;
    CXmlDocument document_;
    const CXmlNode* list_ = nullptr;
    std::map<std::string, uint32_t> values_;
    std::map<const CXmlNode*, QTreeWidgetItem*> items_;
    QTreeWidgetItem* noError_ = nullptr;
    std::vector<std::string> lastReads_;
    QImage images_[7];
    bool timerRunning_ = false;
};

}  // namespace app
