#pragma once
// "Select configuration file": the known configuration files as the brand's family tree lays them
// out (families, models, the hardware code's descriptions and their firmware versions, newest
// first). The device's own firmware version is selected. After OK the caller reads the results.
#include <QIcon>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/DlgConnect.h"
#include "model/Identity.h"
#include "ui/Dialog.h"
#include "xml/XmlDocument.h"

class CTesk;
class CXmlPackageList;
class QTreeWidget;
class QTreeWidgetItem;

namespace app {

class CdlgSelectConfigurationFile : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 209;
    enum : int { IDC_TREE = 502, IDC_STATUS = 663 };
    static constexpr int kDefaultIconResource = 524;
    static constexpr ui::UINT kFillMessage = ui::WM_USER + 2;

    CdlgSelectConfigurationFile(CTesk* owner, QWidget* parent = nullptr);

    // Where the list of configuration files comes from; null: the device object's communication window.
    std::function<int(CXmlDocument&)> loadList;
    // The package list whose current brand gives the tree file (the application's when null).
    CXmlPackageList* packages = nullptr;
    // The identity to select; taken from the device object at construction.
    CIdentity m_deviceIdentity;

    // Results, valid after OK.
    std::string m_strFileName, m_strDescription, m_strBrandFolder;
    uint32_t m_nSw = 0, m_nHw = 0, m_nSwVer = 0, m_nBuild = 0;
    CIdentity m_identity;

    // Fills the tree (posted to itself when shown).
    void FillTree();
    QTreeWidget* Tree() const { return m_tree; }
    const CXmlNode* SelectedEntry() const { return m_pSelected; }
    // The icon an item of the tree shows: an index into the image list (0 the default).
    int ItemImage(const QTreeWidgetItem* item) const;
    const std::vector<QImage>& Images() const { return m_images; }
    const std::map<std::string, int>& IconsByName() const { return m_iconsByName; }

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void OnOK() override;

private:
    struct CGroupHw {
        bool shown = false;
        std::map<std::string, std::vector<const CXmlNode*>> descriptions;
    };
    struct CSwId {
        CIdentity identity;
        const CXmlNode* element;
    };

    void LoadTreeFile();
    void FillTreeNode(QTreeWidgetItem* parent, const CXmlNode& node, std::map<uint32_t, CGroupHw>& groups);
    void FillHardwareBranch(QTreeWidgetItem* parent, CGroupHw& group);
    static std::vector<CSwId> BuildVersionList(const std::vector<const CXmlNode*>& elements);
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const std::string& text, int image);
    void OnSelChanged();

    CTesk* m_pOwner;
    QTreeWidget* m_tree = nullptr;
    CXmlDocument m_list;
    CXmlDocument m_treeFile;
    bool m_treeLoaded = false;
    std::vector<QImage> m_images;
    std::map<std::string, int> m_iconsByName;
    const CXmlNode* m_pSelected = nullptr;
};

// "Select device..." of the connection dialog: true on OK, with `choice` filled from the chosen entry
// (not chosen when no file was selected).
bool RunConfigurationFileChoice(CTesk* device, CdlgConnectDrive::DeviceChoice* choice, QWidget* parent);

}  // namespace app
