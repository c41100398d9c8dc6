/*
 * Shows one firmware candidate as a tree and copies its details to the clipboard. An error text
 * replaces everything else, in the tree as in the copy. Otherwise the candidate's container
 * supplies the content, followed by the cause of incompatibility. The copied text is built from
 * the candidate, not read back from the tree.
 */
#include "plcui/DlgDownDetails.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/StrPrintf.h"

namespace plcui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Recurses to any depth. Each row attaches itself to the parent given to its constructor, which
// then owns it, so nothing is deleted here.
void AddItems(QTreeWidgetItem* parent, const CFirmwareTreeItem& item) {
    for (const CFirmwareTreeItem& child : item.children) {
        auto* row = new QTreeWidgetItem(parent, QStringList(Q(child.text)));
        AddItems(row, child);
    }
}

}  // namespace

CDlgDownDetails::CDlgDownDetails(const CDownFwDetail& candidate, bool debugXml, QWidget* parent)
    : Dialog(parent), candidate_(candidate), debugXml_(debugXml) {
    setWindowTitle("Product details");
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    // Long texts (a file path, the reason) scroll rather than being cut.
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // A stretched last section would override the resize mode, and this single column is the last
    // one: it would be fitted to the view instead of to its texts.
    tree_->header()->setStretchLastSection(false);
    RegisterItem(IDC_TREE, tree_);
    auto* copy = CreateControl(ui::ItemKind::PushButton, IDC_COPY, "Copy");
    auto* ok = CreateControl(ui::ItemKind::DefPushButton, ui::IDOK, "OK");
    auto* cancel = CreateControl(ui::ItemKind::PushButton, ui::IDCANCEL, "Cancel");
    // The tree takes what the dialog's size gives; the buttons stay at the bottom right.
    auto* layout = new QGridLayout(this);
    layout->addWidget(tree_, 0, 0, 1, 4);
    layout->setColumnStretch(0, 1);
    layout->addWidget(copy, 1, 1);
    layout->addWidget(ok, 1, 2);
    layout->addWidget(cancel, 1, 3);
    resize(MapDialogRect(QRect(0, 0, 300, 220)).size());
}

bool CDlgDownDetails::OnInitDialog() {
    if (!candidate_.errorText.empty()) {
        new QTreeWidgetItem(tree_, QStringList(Q(candidate_.errorText)));
        return true;
    }
    if (candidate_.container) {
        CFirmwareTreeItem root;
        candidate_.container->FillTree(root);
        // The root only holds the list and gets no row; its children become the top level.
        for (const CFirmwareTreeItem& top : root.children) {
            auto* item = new QTreeWidgetItem(tree_, QStringList(Q(top.text)));
            AddItems(item, top);
        }
        tree_->expandAll();
    }
    if (!candidate_.incompatibility.empty()) {
        auto* cause = new QTreeWidgetItem(tree_, QStringList("Cause of incompatibility with the device:"));
        new QTreeWidgetItem(cause, QStringList(Q(candidate_.incompatibility)));
        // Added after expandAll, so this branch has to be opened separately.
        cause->setExpanded(true);
    }
    return true;
}

// With debugXml_ set, the cause follows the XML as a comment, so the markup before it stays as the
// container wrote it. In both forms the closing part is added even when the cause is empty.
std::string CDlgDownDetails::CopyText() const {
    if (!candidate_.errorText.empty()) return candidate_.errorText;
    if (!candidate_.container) return {};
    if (debugXml_) {
        std::string xml;
        candidate_.container->GetXml(xml);
        return xml + platform::strprintf("\r\n<!-- %s -->\r\n", candidate_.incompatibility.c_str());
    }
    return candidate_.container->GetInfoText() + platform::strprintf("\r\n%s\r\n", candidate_.incompatibility.c_str());
}

bool CDlgDownDetails::OnCommand(int id, int notification) {
    if (id == IDC_COPY) {
        QApplication::clipboard()->setText(Q(CopyText()));
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

}  // namespace plcui
