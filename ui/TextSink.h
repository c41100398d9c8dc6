#pragma once
// A control that keeps its own text (and reacts to it), so that the dialog layer sets and reads
// the text through it instead of the Qt widget directly.
#include <string>

namespace ui {

class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void SetWindowText(const std::string& text) = 0;
    virtual std::string GetWindowText() const = 0;
};

}  // namespace ui
