#pragma once
// `CDlgDownDetails` "Product details": the decoded contents of one firmware candidate as a tree, with
// the reason the device refuses it; "Copy" puts the report on the clipboard.
#include <string>

#include "device/firmware/FirmwareCandidates.h"
#include "ui/Dialog.h"

class QTreeWidget;

namespace plcui {

class CDlgDownDetails : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 171;
    enum : int { IDC_TREE = 502, IDC_COPY = 1174 };
    // `debugXml`: "Copy" gives the container's XML instead of the plain report.
    CDlgDownDetails(const CDownFwDetail& candidate, bool debugXml, QWidget* parent = nullptr);
    QTreeWidget* Tree() const { return tree_; }
    // What "Copy" puts on the clipboard.
    std::string CopyText() const;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;

private:
    const CDownFwDetail& candidate_;
    bool debugXml_;
    QTreeWidget* tree_ = nullptr;
};

}  // namespace plcui
