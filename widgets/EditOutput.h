#pragma once
// An output window of the output bar: read-only lines on white; a double click on a line such as
// "main.st(12): error" or "prog.st(12,5) : error" reports line 12 to its owner, other lines select
// the word.
#include <QPlainTextEdit>
#include <functional>
#include <string>

namespace widgets {

class CEditOutput : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CEditOutput(QWidget* parent = nullptr);

    // Posted (queued) with the line number of a double-clicked "file(line)" line.
    std::function<void(int line)> onSourceLine;

    // Appends the text as a new line and shows the last line.
    void AppendLine(const std::string& text);
    // The line number a line of text names, or -1 when it names none.
    static int SourceLineOf(const QString& line);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace widgets
