/*
 * Shows output text and turns a double click on a message into a source line number for the owner.
 * The clicked text block goes through SourceLineOf, and a usable number is passed on by a queued
 * call. Everything else falls back to the normal text behaviour.
 */
#include "widgets/EditOutput.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMetaObject>
#include <QScrollBar>
#include <QTextBlock>

namespace widgets {

namespace {
// Only this many leading characters are searched, so a parenthesis further along names no line.
constexpr int kLineTextMax = 400;
constexpr int kCopy = 100, kClear = 101, kSelectAll = 102;
}  // namespace

CEditOutput::CEditOutput(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    setPalette(colours);
}

// The explicit scroll brings the end into view even when the user had scrolled up.
void CEditOutput::AppendLine(const std::string& text) {
    appendPlainText(QString::fromStdString(text));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Only the first parenthesis pair counts. In "main.st(12,5) : error" the inside is "12,5", cut at
// the comma to 12; "main.st(x)" gives -1, as does a line that begins with the parenthesis.
int CEditOutput::SourceLineOf(const QString& text) {
    const QString line = text.left(kLineTextMax);
    const int open = line.indexOf('(');
    if (open <= 0) return -1;
    const int close = line.indexOf(')', open + 1);
    if (close < 0) return -1;
    // "file(line,column)": the line is the number before the comma.
    QString inside = line.mid(open + 1, close - open - 1);
    const int comma = inside.indexOf(',');
    if (comma >= 0) inside = inside.left(comma);
    bool ok = false;
    const int number = inside.trimmed().toInt(&ok);
    return ok ? number : -1;
}

void CEditOutput::mouseDoubleClickEvent(QMouseEvent* event) {
    const int line = SourceLineOf(cursorForPosition(event->pos()).block().text());
    if (line < 0 || !onSourceLine) {
        QPlainTextEdit::mouseDoubleClickEvent(event);
        return;
    }
    // The owner's handler runs after this mouse event has finished. It is tested again because it
    // may have been cleared meanwhile, and the call is dropped if the widget is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, line] {
            if (onSourceLine) onSourceLine(line);
        },
        Qt::QueuedConnection);
}

void CEditOutput::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction("Copy")->setData(kCopy);
    menu.addAction("Clear")->setData(kClear);
    menu.addAction("Select All")->setData(kSelectAll);
    QAction* chosen = menu.exec(event->globalPos());
    if (!chosen) return;
    switch (chosen->data().toInt()) {
    case kCopy: copy(); break;
    case kClear: clear(); break;
    case kSelectAll:
        selectAll();
        ensureCursorVisible();
        break;
    default: break;
    }
}

}  // namespace widgets
