#pragma once
// A sheet that hosts pages of other folders, and what such a page offers the sheet, so that a page
// folder reaches its host without including it: the sheet's Write and Cancel buttons, its lock on
// the running page, the parameters-modified flag and the oscilloscope behind it.
#include <string>

class ITuningScope;

class ISheetHost {
public:
    virtual ~ISheetHost() = default;
    virtual void ShowWrite(bool show) = 0;
    virtual void ShowCancel(bool show) = 0;
    virtual void SetWriteCaption(const std::string& caption) = 0;
    // Locked: only the active page's tab, no "Close" or "Save all parameters"; unlocked: all of them.
    virtual void LockSheet(bool lock) = 0;
    virtual bool SheetLocked() const = 0;
    virtual void SetParametersModified(bool modified) = 0;
    virtual bool ParametersModified() const = 0;
    // The index of the active page, -1 when none.
    virtual int ActivePageIndex() const = 0;
    virtual ITuningScope& TuningScope() = 0;
    // The drive setup sheet (pages that serve both sheets behave a little differently there).
    virtual bool IsDriveSetup() const { return false; }
    // Asks the frame for its oscilloscope sheet (shown or hidden, on a page mode, with its tuning
    // pages); false when this host cannot.
    virtual bool ShowOscilloscope(bool show, int pageMode, bool tuning) {
        (void)show;
        (void)pageMode;
        (void)tuning;
        return false;
    }
};

class ISheetPage {
public:
    virtual ~ISheetPage() = default;
    // The sheet's Write: true when the page took it.
    virtual bool OnSheetWrite() = 0;
    // The sheet's Cancel: the end of the page's edit mode.
    virtual void OnSheetCancel() = 0;
    // "" leaves the sheet's own topic.
    virtual std::string HelpTopic() const = 0;
    // The sheet closes: a running procedure is stopped and ended safely before this returns (the
    // page waits within its own bound, the event loop running).
    virtual void OnSheetClose() = 0;
};
