/*
 * Joins the caller's lines into one read-only text, with CR LF after each line, when the window is
 * shown. m_pLines is borrowed, not owned, and must still be valid at that moment; null gives an
 * empty report.
 */
#include "app/DlgErrorsReport.h"

namespace app {

using namespace ui;

namespace {
const DialogItem kItems[] = {
    {CdlgErrorsReport::IDC_REPORT, ItemKind::Edit, "", 3, 4, 282, 171, ItemMultiLine | ItemReadOnly | ItemVScroll},
    {IDOK, ItemKind::DefPushButton, "OK", 122, 179, 50, 14},
};
const DialogTemplate kTemplate{
    CdlgErrorsReport::IDD, "Write errors report", 290, 196, "Microsoft Sans Serif", 8, true, kItems};
}  // namespace

CdlgErrorsReport::CdlgErrorsReport(QWidget* parent) : Dialog(parent) { CreateFromTemplate(kTemplate); }

void CdlgErrorsReport::OnShowWindow(bool show) {
    if (!show) return;
    setWindowTitle(QString::fromStdString(m_strCaption));
    std::string text;
    if (m_pLines)
        for (const std::string& line : *m_pLines) text += line + "\r\n";
    SetItemText(IDC_REPORT, text);
}

}  // namespace app
