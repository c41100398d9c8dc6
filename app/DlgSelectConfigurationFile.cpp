/*
 * Lets the user pick a firmware description from a tree of hardware, description and version, and
 * hands its codes to the connection dialog. Opening loads the optional family tree with its icons,
 * and a message posted on showing then fills the tree from the vocabulary list. Tree items hold
 * raw pointers to nodes of m_list, so that list must stay unchanged as long as the items exist.
 * Selecting an item copies its entry's attributes into the members, OK reads its identity, and
 * RunConfigurationFileChoice passes the result on.
 */
#include "app/DlgSelectConfigurationFile.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

#include "widgets/Bitmaps.h"
#include "comm/TesksWnd.h"
#include "device/description/DeviceDescription.h"
#include "device/tesk/Tesk.h"
#include "model/XmlPackageList.h"
#include "platform/StrPrintf.h"
#include "xml/Base64.h"

using widgets::LoadResourcePng;

namespace app {

using namespace ui;
using platform::strprintf;

namespace {

constexpr int kImageSize = 16;
// Longest status text in characters; OnSelChanged cuts off the rest.
constexpr size_t kStatusMax = 259;
// The entry role holds the address of an XML node as an integer. An item without it reads back as
// 0, hence as no entry, which is how family nodes stay unselectable as a result.
constexpr int kEntryRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr const char* kTreeRoot = "DeviceFmw";
constexpr const char* kTreeFile = "%s/FmwTree.xml";

const DialogItem kItems[] = {
    {CdlgSelectConfigurationFile::IDC_STATUS, ItemKind::Edit, "", 7, 186, 186, 12, ItemReadOnly},
    {IDOK, ItemKind::DefPushButton, "OK", 200, 170, 50, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 200, 186, 50, 14},
};
const DialogTemplate kTemplate{
    CdlgSelectConfigurationFile::IDD, "Select configuration file", 257, 205, "Microsoft Sans Serif", 8, true, kItems};

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The picture at the image list's size; the list keeps the alpha channel.
QImage ListImage(const QImage& image) {
    // Pictures of another size are stretched to 16 x 16 without keeping their proportions: a 32 x
    // 16 picture is squeezed to half its width.
    QImage converted = image.convertToFormat(QImage::Format_ARGB32);
    if (converted.size() != QSize(kImageSize, kImageSize))
        converted = converted.scaled(kImageSize, kImageSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return converted;
}

}  // namespace

CdlgSelectConfigurationFile::CdlgSelectConfigurationFile(CTesk* owner, QWidget* parent)
    : Dialog(parent), m_pOwner(owner) {
    CreateFromTemplate(kTemplate);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName("configurations");
    m_tree->setGeometry(MapDialogRect(QRect(7, 7, 186, 174)));
    m_tree->setHeaderHidden(true);
    m_tree->setIconSize(QSize(kImageSize, kImageSize));
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    RegisterItem(IDC_TREE, m_tree);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { OnSelChanged(); });
    // The identity to preselect is that of the firmware, or of the boot when the firmware's is not
    // valid. With no owner or neither valid, it stays as it was and FillHardwareBranch selects
    // nothing unless it is valid.
    if (owner) {
        const CDeviceIdentity& identity = owner->Identity();
        if (identity.GetFirmware().IsValid())
            m_deviceIdentity = identity.GetFirmware();
        else if (identity.GetBoot().IsValid())
            m_deviceIdentity = identity.GetBoot();
    }
}

bool CdlgSelectConfigurationFile::OnInitDialog() {
    LoadTreeFile();
    // Stays visible until FillTree replaces it, since the filling starts only from a posted
    // message.
    SetItemText(IDC_STATUS, "Processing - please wait...");
    return true;
}

// The icons are decoded in memory: a picture never passes through a file.
void CdlgSelectConfigurationFile::LoadTreeFile() {
    m_images.clear();
    m_iconsByName.clear();
    const CXmlPackageList& list = packages ? *packages : GlobalPackages();
    std::string folder;
    if (const CBrand* brand = list.GetCurrentBrand()) folder = brand->m_strSelected;
    // The tree file lies beside the selected module folder, not in it: /fw/Xml gives
    // /fw/FmwTree.xml. A slash at position 0 is not cut at, as that would leave an empty folder
    // and count as no folder.
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) folder.resize(slash);
    m_treeLoaded = !folder.empty() && SUCCEEDED(m_treeFile.LoadWhole(strprintf(kTreeFile, folder.c_str())));
    // Drops whatever a failed load may have left; the dialog then works without families.
    if (!m_treeLoaded) m_treeFile.Clear();

    // Must come first: index 0 is the default picture that AddItem and FillTreeNode fall back on,
    // also when there are no icons at all.
    m_images.push_back(ListImage(LoadResourcePng(kDefaultIconResource)));
    const CXmlNode* icons = m_treeLoaded ? m_treeFile.GetRoot().FindChild("Icons") : nullptr;
    if (!icons) return;
    for (const auto& icon : icons->Children()) {
        if (icon->GetName() != "Icon") continue;
        std::vector<uint8_t> bytes;
        Base64Decode(icon->GetAttribute("data"), bytes);
        QImage image;
        if (bytes.empty() || !image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "PNG")) continue;
        // The index is taken before the picture is appended, so the first valid icon gets 1. A
        // picture that cannot be decoded is skipped without using up an index, and of two icons
        // with the same name the later one wins.
        m_iconsByName[icon->GetAttribute("name")] = static_cast<int>(m_images.size());
        m_images.push_back(ListImage(image));
    }
}

void CdlgSelectConfigurationFile::OnShowWindow(bool show) {
    // Posted rather than called, so that the dialog can appear before the possibly long list
    // loading begins.
    if (show) PostMessage(kFillMessage);
}

LRESULT CdlgSelectConfigurationFile::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kFillMessage) {
        FillTree();
        return 0;
    }
    return Dialog::OnMessage(message, wParam, lParam);
}

QTreeWidgetItem* CdlgSelectConfigurationFile::AddItem(QTreeWidgetItem* parent, const std::string& text, int image) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
    item->setText(0, Q(text));
    // Any index outside the list falls back to the default picture. LoadTreeFile must have run
    // before, or even index 0 would not exist.
    if (image < 0 || image >= static_cast<int>(m_images.size())) image = 0;
    item->setData(0, kImageRole, image);
    item->setIcon(0, QIcon(QPixmap::fromImage(m_images[static_cast<size_t>(image)])));
    return item;
}

int CdlgSelectConfigurationFile::ItemImage(const QTreeWidgetItem* item) const {
    return item ? item->data(0, kImageRole).toInt() : -1;
}

void CdlgSelectConfigurationFile::FillTree() {
    // Without the block, clearing the tree could run OnSelChanged halfway through. The items must
    // go before m_list is reloaded, because they point into it.
    m_tree->blockSignals(true);
    m_tree->clear();
    m_tree->blockSignals(false);
    m_pSelected = nullptr;
    SetItemText(IDC_STATUS, "Select a device from the tree");
    if (loadList)
        loadList(m_list);
    else if (m_pOwner)
        m_pOwner->EnsureCommWindow().GetVocabularyList(m_list);
    else
        m_list.Clear();

    // Groups the usable entries by hardware code and then by description. Entries outside the
    // index version limits, hidden ones and those with hw 0 are left out.
    std::map<uint32_t, CGroupHw> groups;
    for (const auto& entry : m_list.GetRoot().Children()) {
        if (!CheckIndexVersionLimits(*entry)) continue;
        const auto hw = static_cast<uint32_t>(entry->GetAttributeLong("hw", 0));
        if (hw == 0 || entry->GetAttributeBool("hide", false)) continue;
        groups[hw].descriptions[entry->GetAttribute("descr")].push_back(entry.get());
    }

    QTreeWidgetItem* others = nullptr;
    // A file with another root name gives no families, though icons loaded from it stay. The
    // hardware branches then stand at the top level, as others remains null.
    const bool familyTree = m_treeLoaded && m_treeFile.GetRoot().GetName() == kTreeRoot;
    if (familyTree) {
        FillTreeNode(nullptr, m_treeFile.GetRoot(), groups);
        others = AddItem(nullptr, "Others", 0);
    }
    // Takes up the groups that no family node has claimed, so that every usable hardware code
    // appears somewhere.
    for (auto& [hw, group] : groups)
        if (!group.shown) FillHardwareBranch(others, group);
    // Deleting the item also takes it out of the tree, so an empty "Others" is never left
    // standing.
    if (others && others->childCount() == 0) delete others;
}

// Copies the family nodes recursively. A node with a hardware code is an end point: it receives
// that group's descriptions, and its own child nodes are not followed. A code without entries
// still shows its title, with nothing below it.
void CdlgSelectConfigurationFile::FillTreeNode(QTreeWidgetItem* parent, const CXmlNode& node,
                                               std::map<uint32_t, CGroupHw>& groups) {
    for (const auto& child : node.Children()) {
        if (child->GetName() != "Node") continue;
        auto icon = m_iconsByName.find(child->GetAttribute("icon"));
        QTreeWidgetItem* item =
            AddItem(parent, child->GetAttribute("title"), icon == m_iconsByName.end() ? 0 : icon->second);
        const auto hw = static_cast<uint32_t>(child->GetAttributeLong("hw", 0));
        if (hw != 0) {
            auto group = groups.find(hw);
            if (group != groups.end()) FillHardwareBranch(item, group->second);
        } else {
            FillTreeNode(item, *child, groups);
        }
    }
}

// Insertion sort with the newest first: 1.2, 1.4 and 1.3 come out as 1.4, 1.3, 1.2. A version that
// is not newer than an equal one goes behind it, which keeps their order in the list. Entries
// without a valid identity are dropped.
std::vector<CdlgSelectConfigurationFile::CSwId> CdlgSelectConfigurationFile::BuildVersionList(
    const std::vector<const CXmlNode*>& elements) {
    std::vector<CSwId> versions;
    for (const CXmlNode* element : elements) {
        CSwId id{CIdentity(), element};
        id.identity.ReadSwAttributes(element);
        if (!id.identity.IsValid()) continue;
        auto at = versions.begin();
        while (at != versions.end() && !id.identity.IsNewerThan(at->identity)) ++at;
        versions.insert(at, std::move(id));
    }
    return versions;
}

void CdlgSelectConfigurationFile::FillHardwareBranch(QTreeWidgetItem* parent, CGroupHw& group) {
    const bool select = m_deviceIdentity.IsValid();
    // Set before anything is added, so that FillTree does not repeat this hardware under "Others".
    group.shown = true;
    for (const auto& [description, elements] : group.descriptions) {
        QTreeWidgetItem* item = AddItem(parent, description, 0);
        const CIdentity* newestRelease = nullptr;
        const std::vector<CSwId> versions = BuildVersionList(elements);
        for (const CSwId& version : versions) {
            QTreeWidgetItem* child = AddItem(item, version.identity.GetVersionText(), 0);
            child->setData(0, kEntryRole, QVariant::fromValue(reinterpret_cast<quintptr>(version.element)));
            // The description item itself stands for its newest release, so clicking it is enough
            // to choose that one. With 2.0 as a prerelease and 1.9 as a release, it gets 1.9. If
            // there are only prereleases it carries no entry, and a version must be picked below
            // it.
            if (version.identity.version.prereleaseState == 0 &&
                (!newestRelease || version.identity.IsNewerThan(*newestRelease))) {
                newestRelease = &version.identity;
                item->setData(0, kEntryRole, QVariant::fromValue(reinterpret_cast<quintptr>(version.element)));
            }
            // Making the item current runs OnSelChanged through the signal, so its entry must
            // already be stored, as it is above. If several entries match the device, the last one
            // added stays current.
            if (select && version.identity == m_deviceIdentity) {
                m_tree->scrollToItem(child);
                m_tree->setCurrentItem(child);
            }
        }
    }
}

void CdlgSelectConfigurationFile::OnSelChanged() {
    const QTreeWidgetItem* item = m_tree->currentItem();
    m_pSelected = item ? reinterpret_cast<const CXmlNode*>(item->data(0, kEntryRole).value<quintptr>()) : nullptr;
    if (!m_pSelected) {
        // The empty file name is what tells RunConfigurationFileChoice that nothing was chosen.
        // The codes and the description keep their former values, so they count only together with
        // a file name.
        m_strFileName.clear();
        SetItemText(IDC_STATUS, "");
        return;
    }
    const CXmlNode& entry = *m_pSelected;
    const std::string brand = entry.GetAttribute("brand");
    const CXmlPackageList& list = packages ? *packages : GlobalPackages();
    // An entry without a brand has no folder to look up, and its status text then shows just a
    // slash before the file name.
    m_strBrandFolder = brand.empty()
                           ? std::string()
                           : list.GetFolder(static_cast<int>(entry.GetAttributeLong("nFw", 0)), brand.c_str());
    m_strFileName = entry.GetAttribute("file");
    m_strDescription = entry.GetAttribute("descr");
    m_nHw = static_cast<uint32_t>(entry.GetAttributeLong("hw", 0));
    m_nSw = static_cast<uint32_t>(entry.GetAttributeLong("sw", 0));
    m_nSwVer = static_cast<uint32_t>(entry.GetAttributeLong("sw_ver", 0));
    m_nBuild = static_cast<uint32_t>(entry.GetAttributeLong("build", 0));
    std::string status = strprintf("hw=%lu  sw=%lu  %s/%s", static_cast<unsigned long>(m_nHw),
                                   static_cast<unsigned long>(m_nSw), m_strBrandFolder.c_str(), m_strFileName.c_str());
    if (status.size() > kStatusMax) status.resize(kStatusMax);
    SetItemText(IDC_STATUS, status);
    // The codes first: a long folder is scrolled to, not the other way round.
    if (auto* edit = Item<QLineEdit>(IDC_STATUS)) edit->setCursorPosition(0);
}

void CdlgSelectConfigurationFile::OnOK() {
    // The identity is read only on OK; OnSelChanged fills the other members already while the user
    // browses.
    if (m_pSelected) m_identity.ReadSwAttributes(m_pSelected);
    EndDialog(IDOK);
}

}  // namespace app

namespace app {

// False means cancelled and leaves the choice untouched. True with chosen false means OK without a
// selected file; the remaining fields are then not written and must not be read as a result.
bool RunConfigurationFileChoice(CTesk* device, CdlgConnectDrive::DeviceChoice* choice, QWidget* parent) {
    CdlgSelectConfigurationFile dialog(device, parent);
    if (dialog.DoModal() != IDOK) return false;
    choice->chosen = !dialog.m_strFileName.empty();
    if (!choice->chosen) return true;
    choice->firmware = dialog.m_identity;
    choice->hardware = dialog.m_nHw;
    choice->software = dialog.m_nSw;
    choice->softwareVersion = dialog.m_nSwVer;
    choice->build = dialog.m_nBuild;
    choice->description = dialog.m_strDescription;
    return true;
}

}  // namespace app
