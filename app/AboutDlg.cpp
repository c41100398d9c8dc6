/*
 * Shows an about box filled from five strings given to its constructor and, apart from that,
 * derives the bridge library's version from a file name on disk. The constructor stores the
 * strings before it builds the controls, and OnInitDialog copies them into the items, hiding the
 * components field when it has no text. BridgeLibraryVersion shares no state with the dialog and
 * reports each failure as an empty string.
 */
#include "app/AboutDlg.h"

#include <QAbstractScrollArea>
#include <filesystem>

#include "widgets/Bitmaps.h"

using widgets::LoadResourcePng;

namespace app {

using namespace ui;

namespace {

constexpr int kLinesWithoutScrollBar = 4;
constexpr const char* kBridgeLibraryFile = "libTavrix.so";
constexpr int kProductIcon = 584;

const DialogItem kItems[] = {
    {CAboutDlg::IDC_ICON, ItemKind::Picture, "", 10, 10, 21, 20},
    {CAboutDlg::IDC_PRODUCT, ItemKind::Static, "", 40, 10, 190, 8, ItemNoWrap},
    {CAboutDlg::IDC_LEGAL, ItemKind::Static, "", 40, 22, 190, 16},
    {CAboutDlg::IDC_COMPONENTS, ItemKind::Edit, "", 40, 42, 190, 40, ItemMultiLine | ItemReadOnly},
    {CAboutDlg::IDC_PRIVATE_BUILD, ItemKind::Static, "", 40, 86, 190, 8, ItemHidden},
    {IDOK, ItemKind::DefPushButton, "OK", 180, 98, 50, 14},
};
const DialogTemplate kTemplate{CAboutDlg::IDD, "About", 240, 118, "Microsoft Sans Serif", 8, true, kItems};

}  // namespace

CAboutDlg::CAboutDlg(std::string caption, std::string components, std::string productTitle, std::string legalText,
                     std::string privateBuild, QWidget* parent)
    : Dialog(parent),
      m_strCaption(std::move(caption)),
      m_strComponents(std::move(components)),
      m_strProductTitle(std::move(productTitle)),
      m_strLegalText(std::move(legalText)),
      m_strPrivateBuild(std::move(privateBuild)) {
    CreateFromTemplate(kTemplate);
}

bool CAboutDlg::OnInitDialog() {
    setWindowTitle(QString::fromStdString(m_strCaption));
    SetItemPicture(IDC_ICON, LoadResourcePng(kProductIcon));
    SetItemText(IDC_PRODUCT, m_strProductTitle);
    SetItemText(IDC_LEGAL, m_strLegalText);
    // The carriage returns are dropped for display; line feeds stay in the text and break the
    // lines.
    std::string shown;
    for (char c : m_strComponents)
        if (c != '\r') shown += c;
    SetItemText(IDC_COMPONENTS, shown);
    ShowItem(IDC_COMPONENTS, !m_strComponents.empty());
    // Counted on the stored text, since the shown copy has no carriage returns left. "a\r\nb\r\nc"
    // has two and makes 3 lines; the scroll bar appears from 5 lines on.
    int lines = 1;
    for (char c : m_strComponents)
        if (c == '\r') ++lines;
    if (auto* edit = Item<QAbstractScrollArea>(IDC_COMPONENTS))
        edit->setVerticalScrollBarPolicy(lines > kLinesWithoutScrollBar ? Qt::ScrollBarAlwaysOn
                                                                        : Qt::ScrollBarAlwaysOff);
    if (!m_strPrivateBuild.empty()) {
        SetItemText(IDC_PRIVATE_BUILD, m_strPrivateBuild);
        ShowItem(IDC_PRIVATE_BUILD, true);
    }
    return true;
}

bool CAboutDlg::ComponentsScrollBarShown() const {
    auto* edit = Item<QAbstractScrollArea>(IDC_COMPONENTS);
    return edit && edit->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

std::string BridgeLibraryVersion(const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    for (const std::string& folder : folders) {
        std::error_code error;
        const fs::path link = fs::path(folder) / kBridgeLibraryFile;
        // The error_code overload does not throw, and exists follows links, so a dangling link
        // counts as missing and the next folder is tried.
        if (!fs::exists(link, error)) continue;
        const fs::path real = fs::canonical(link, error);
        if (error) continue;
        const std::string name = real.filename().string();
        const std::string prefix = std::string(kBridgeLibraryFile) + ".";
        // The first folder whose link resolves decides: a real file without a version suffix ends
        // the search with an empty result, and later folders are not consulted.
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) return {};
        return name.substr(prefix.size());
    }
    return {};
}

}  // namespace app
