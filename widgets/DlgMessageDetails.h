#pragma once
// `CdlgMessageDetails`: a report with OK and a details pane that opens and closes; it opens collapsed.
#include <string>

#include "ui/Dialog.h"

namespace widgets {

class CdlgMessageDetails : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 561;
    enum : int { IDC_DETAILS_BUTTON = 1028, IDC_PICTURE = 1362, IDC_MESSAGE = 528, IDC_DETAILS = 1400 };

    CdlgMessageDetails(const std::string& caption, const std::string& message, const std::string& details, int kind,
                       QWidget* parent = nullptr);
    int Kind() const { return kind_; }
    bool IsExpanded() const { return expanded_; }
    // Client height of the collapsed dialog: 8 pixels below the Details button.
    int CollapsedHeight() const { return collapsedBottom_; }
    int FullHeight() const { return fullHeight_; }
    void ToggleDetails();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;

private:
    std::string caption_, message_, details_;
    int kind_;
    bool expanded_ = false;
    int collapsedBottom_ = 0;
    int fullHeight_ = 0;
};

}  // namespace widgets
