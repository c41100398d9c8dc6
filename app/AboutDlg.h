#pragma once
// The about box: product title, legal text, private build and the components text.
#include <string>
#include <vector>

#include "ui/Dialog.h"

namespace app {

class CAboutDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 100;
    enum : int {
        IDC_COMPONENTS = 517,
        IDC_LEGAL = 1007,
        IDC_PRIVATE_BUILD = 1083,
        IDC_PRODUCT = 1214,
        IDC_ICON = 1215
    };
    CAboutDlg(std::string caption, std::string components, std::string productTitle, std::string legalText,
              std::string privateBuild, QWidget* parent = nullptr);

    bool ComponentsScrollBarShown() const;

protected:
    bool OnInitDialog() override;

private:
    std::string m_strCaption, m_strComponents, m_strProductTitle, m_strLegalText, m_strPrivateBuild;
};

// The version of the bridge library: the name of the real file behind "libTavrix.so" of one of the
// folders ("libTavrix.so.1.2.3" gives "1.2.3"); empty when none is there or its name has no version.
std::string BridgeLibraryVersion(const std::vector<std::string>& folders);

}  // namespace app
