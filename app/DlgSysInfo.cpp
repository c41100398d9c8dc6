/*
 * Shows the device's components in a tree whose root carries the system text, and puts the same
 * data on the clipboard. Showing the dialog fills the tree at once when the identity already has
 * its components; otherwise a placeholder goes in and a posted message reloads the identity, then
 * fills. The clipboard text is built from the identity, not read back from the tree. The identity
 * is held by reference and must outlive the dialog.
 */
#include "app/DlgSysInfo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTreeWidget>

#include "model/DeviceIdentity.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

using widgets::CDlgItemResizer;

namespace app {

using namespace ui;

namespace {

const DialogItem kItems[] = {
    {CDlgSysInfo::IDC_TREE, ItemKind::Static, "", 7, 7, 246, 150},
    {CDlgSysInfo::IDC_COPY, ItemKind::PushButton, "Copy", 7, 163, 50, 14},
    {IDOK, ItemKind::DefPushButton, "OK", 149, 163, 50, 14},
    {IDCANCEL, ItemKind::PushButton, "Annulla", 203, 163, 50, 14},
};
const DialogTemplate kTemplate{CDlgSysInfo::IDD, "System information", 260, 184, "MS Shell Dlg", 8, true, kItems};

// The identity's tree on the tree widget.
class TreeAdapter final : public CIdentityTree {
public:
    explicit TreeAdapter(QTreeWidget* tree) : tree_(tree) {}
    Item InsertItem(Item parent, const std::string& text, const CXmlNode*) override {
        auto* p = static_cast<QTreeWidgetItem*>(parent);
        // A null parent makes a top-level item. Either constructor hands the item to the tree
        // widget, so the adapter has nothing to delete.
        auto* item = p ? new QTreeWidgetItem(p) : new QTreeWidgetItem(tree_);
        item->setText(0, QString::fromStdString(text));
        return item;
    }

private:
    QTreeWidget* tree_;
};

}  // namespace

CDlgSysInfo::CDlgSysInfo(CDeviceIdentity& identity, std::string systemText, bool debugMode, QWidget* parent)
    : Dialog(parent), identity_(identity), systemText_(std::move(systemText)), debug_(debugMode) {
    CreateFromTemplate(kTemplate);
    auto* tree = new QTreeWidget(this);
    tree->setHeaderHidden(true);
    // The template's static item only reserves the place and the id; Tree() finds the widget under
    // IDC_TREE from here on.
    ReplaceItem(IDC_TREE, tree);
}

QTreeWidget* CDlgSysInfo::Tree() const { return Item<QTreeWidget>(IDC_TREE); }

bool CDlgSysInfo::OnInitDialog() {
    resizer_.AddItem(GetItem(IDOK), CDlgItemResizer::kRight | CDlgItemResizer::kBottom);
    resizer_.AddItem(GetItem(IDCANCEL), CDlgItemResizer::kRight | CDlgItemResizer::kBottom);
    resizer_.AddItem(GetItem(IDC_TREE), CDlgItemResizer::kLeft | CDlgItemResizer::kRight | CDlgItemResizer::kTop |
                                            CDlgItemResizer::kBottom);
    resizer_.AddItem(GetItem(IDC_COPY), CDlgItemResizer::kLeft | CDlgItemResizer::kBottom);
    // The template's size becomes the smallest one and the upper limit is lifted, so the user can
    // enlarge the dialog and OnSize moves the items by the anchors registered above.
    setMinimumSize(size());
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return true;
}

void CDlgSysInfo::OnSize(int, int) { resizer_.Resize(this); }

void CDlgSysInfo::OnShowWindow(bool show) {
    if (!show) return;
    QTreeWidget* tree = Tree();
    tree->clear();
    auto* root = new QTreeWidgetItem(tree);
    root->setText(0, QString::fromStdString(systemText_));
    if (!identity_.GetComponentsElement()) {
        auto* loading = new QTreeWidgetItem(root);
        loading->setText(0, "Loading...");
        // Posted rather than called, so the show handling ends before the reload starts and the
        // placeholder has a chance to be painted.
        PostMessage(WM_LOAD_COMPONENTS);
    } else {
        Fill();
    }
    root->setExpanded(true);
}

void CDlgSysInfo::Fill() {
    QTreeWidget* tree = Tree();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    if (!root) return;
    TreeAdapter adapter(tree);
    identity_.FillTree(&adapter, root);
    root->setExpanded(true);
}

LRESULT CDlgSysInfo::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_LOAD_COMPONENTS) return Dialog::OnMessage(message, wParam, lParam);
    identity_.Reload();
    if (QTreeWidgetItem* root = Tree()->topLevelItem(0)) {
        // The placeholder is the root's first child and must go before Fill, which adds the
        // components under the same root.
        if (root->childCount() > 0) delete root->takeChild(0);
    }
    Fill();
    return 0;
}

std::string CDlgSysInfo::ClipboardText() const {
    const CXmlNode* components = identity_.GetComponentsElement();
    if (debug_) {
        CXmlDocument document;
        CXmlNode& root = document.GetRoot();
        if (components) root.CopyFrom(components);
        // Named after the copy, so the root is called Components whether or not there was an
        // element to copy.
        root.SetName("Components");
        root.SetAttribute("system", systemText_);
        std::string xml;
        document.GetXml(xml);
        return xml;
    }
    std::string lines;
    // Without components the text is just the system text and one line break.
    if (components) CDeviceIdentity::AppendComponentsText(lines, 0, components);
    return strprintf("%s\r\n%s", systemText_.c_str(), lines.c_str());
}

bool CDlgSysInfo::OnCommand(int id, int notification) {
    if (id == IDC_COPY && notification == BN_CLICKED) {
        // The clipboard takes plain text; its failures of the system's clipboard do not exist here.
        QGuiApplication::clipboard()->setText(QString::fromStdString(ClipboardText()));
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

}  // namespace app
