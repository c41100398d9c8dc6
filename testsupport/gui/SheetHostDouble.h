#pragma once
// The sheet around a page, as the page sees it: the Write and Cancel buttons shown, the lock, the
// parameters-modified flag, the function generator asked for, and the oscilloscope double behind it.
#include <string>
#include <vector>

#include "testsupport/TuningScopeDouble.h"
#include "widgets/SheetHost.h"

namespace testsupport {

class SheetHostDouble final : public ISheetHost {
public:
    explicit SheetHostDouble(uint32_t pretriggerMs = 0) : scope(pretriggerMs) {}
    void ShowWrite(bool show) override { write = show; }
    void ShowCancel(bool show) override { cancel = show; }
    void SetWriteCaption(const std::string& text) override { caption = text; }
    void LockSheet(bool lock) override { locked = lock; }
    bool SheetLocked() const override { return locked; }
    void SetParametersModified(bool value) override { modified = value; }
    bool ParametersModified() const override { return modified; }
    int ActivePageIndex() const override { return 0; }
    ITuningScope& TuningScope() override { return scope; }
    void ShowFunctionGenerator(int code) override { generator.push_back(code); }

    TuningScopeDouble scope;
    bool write = false, cancel = false, locked = false, modified = false;
    std::string caption;
    std::vector<int> generator;
};

}  // namespace testsupport
