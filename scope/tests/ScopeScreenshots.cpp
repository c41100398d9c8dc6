// Pictures of the plot control and its property pages for a person to look at (build/screenshots).
#include <gtest/gtest.h>

#include <cmath>

#include "testsupport/gui/GuiTest.h"
#include "scope/ScopeCtrl.h"
#include "scope/dlgOscPpg.h"
#include "testsupport/ScopeFixtures.h"

using testsupport::SaveShot;

TEST(ScopeScreenshots, Control) {
    testsupport::App();
    // Each picture gets a control of its own, so no setting carries over; this one is taken
    // untouched to show the defaults.
    CScopeCtrl fresh;
    SaveShot(fresh, "scope_new_control");

    CScopeCtrl scope;
    testsupport::ConfigureLikeScopeWindow(scope.Model());
    testsupport::FillSineAndSquare(scope.Model());
    CScopeCtrlModel& m = scope.Model();
    m.AddCursor();
    // back() is the cursor AddCursor has just appended, so its fields are set before the next one
    // is added.
    m.Cursors.back().Name = "Trigger";
    m.Cursors.back().Style = 1;
    m.Cursors.back().y = 0.5;
    m.Cursors.back().Color = 0xB4B4B4;
    m.AddCursor();
    m.Cursors.back().Name = "X1";
    m.Cursors.back().Style = 2;
    m.Cursors.back().x = 0.3;
    m.Cursors.back().Color = 0xB4B4B4;
    m.Annotations.push_back(CGraphAnnotation{"peak", 0xFFFFFF, 0x787878, 1, 1, 0.26, 0.85});
    // The 0 after the two colours is Horizontal, which turns this caption upright; "peak" has 1
    // there.
    m.Annotations.push_back(CGraphAnnotation{"vertical", 0xFFFFFF, 0x787878, 0, 1, 0.8, -0.3});
    SaveShot(scope, "scope_configuration");

    CScopeCtrl log;
    log.Model().XLog = 1;
    log.Model().GridShow = 1;
    log.Model().SetRange(0, 10, 0, 1);
    SaveShot(log, "scope_log_grid");

    CScopeCtrl lines;
    lines.resize(900, 700);
    testsupport::LineTypeGallery(lines.Model());
    SaveShot(lines, "scope_line_types");
}

TEST(ScopeScreenshots, PropertyPages) {
    testsupport::App();
    CScopeCtrl scope;
    testsupport::ConfigureLikeScopeWindow(scope.Model());
    testsupport::FillSineAndSquare(scope.Model());
    scope.Model().AddCursor();
    scope.Model().Annotations.push_back(CGraphAnnotation{"peak", 0xFFFFFF, 0x787878, 1, 1, 0.25, 0.8});
    // The dialog works on `scope` by reference and is declared after it, so it is destroyed first.
    CdlgOscPpg dialog(scope);
    dialog.Create();
    dialog.show();
    // Indexed by page number: the names follow the order of the tabs, and there must be one for
    // each of the kPageCount pages.
    const char* const names[] = {"graph", "elements", "cursors", "annotations", "format"};
    for (int i = 0; i < CScopeCtrlPg::kPageCount; ++i) {
        dialog.Tabs().SetCurSel(i);
        dialog.Tabs().ShowSelectedPage();
        // The condition is never true, so the loop runs for the full time and the page can lay out
        // and paint before the picture is taken.
        testsupport::WaitFor([] { return false; }, 50);
        SaveShot(dialog, std::string("scope_page_") + names[i]);
    }
}
