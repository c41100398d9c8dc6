#pragma once
// What the program page needs of the frame that holds it: the output bar's tabs (the page's output
// window and its watch tabs live there), the status bar's caret fields, and help. The shell
// implements it; tests implement it on a plain tab widget.
#include <string>

class QWidget;

class IProgramPageHost {
public:
    virtual ~IProgramPageHost() = default;
    // The parent of the windows that become output-bar tabs.
    virtual QWidget* OutputBarArea() = 0;
    // Inserts `window` as a tab at `index` (appended past the end); the index it got.
    virtual int InsertOutputTab(int index, QWidget* window, const std::string& title) = 0;
    // Removes the tab of `window` (the window is not deleted).
    virtual void RemoveOutputTab(QWidget* window) = 0;
    virtual void RenameOutputTab(QWidget* window, const std::string& title) = 0;
    // Shows the tab at `index` (clamped to the last one).
    virtual void SelectOutputTab(int index) = 0;
    virtual void ShowOutputBar(bool show) = 0;
    // Whether the user left the output bar visible (the frame's placement).
    virtual bool OutputBarWanted() = 0;
    // The caret's line and column (from 1) in the status bar; -1, -1 while the page is hidden.
    virtual void SetCaretPosition(int line, int column) = 0;
    // The help topic of the page.
    virtual void ShowHelp() {}
};
