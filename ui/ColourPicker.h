#pragma once
// A colour button: shows one colour and lets the user choose another with the colour dialog. After a
// pick it posts CPN_CLOSEUP, then CPN_SELENDOK (wParam colour, lParam control id) to its dialog.
#include <QPushButton>
#include <functional>

#include "ui/Dialog.h"

namespace ui {

constexpr UINT CPN_CLOSEUP = 0x7EB;
constexpr UINT CPN_SELENDOK = 0x7EC;

class CColourPicker : public QPushButton {
    Q_OBJECT
public:
    // Whether the colour is kept as the button's text colour or as its background.
    enum SelectionMode { TextColour = 0, BackgroundColour = 1 };

    explicit CColourPicker(QWidget* parent = nullptr);

    COLORREF GetColour() const { return colour_; }
    // Sets and redraws; posts nothing.
    void SetColour(COLORREF colour);
    void SetSelectionMode(int mode) { mode_ = mode; }
    int GetSelectionMode() const { return mode_; }

    // What a click does: asks for a colour (the hook, or the colour dialog) and posts the two
    // notifications when one was chosen.
    void Pick();
    // Tests answer the colour question here instead of the modal dialog: true and the colour to pick,
    // false to cancel. An empty hook restores the dialog.
    using PickHook = std::function<bool(COLORREF current, COLORREF& picked)>;
    static void SetPickHook(PickHook hook);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Dialog* OwnerDialog() const;

    COLORREF colour_ = 0;
    int mode_ = BackgroundColour;
};

}  // namespace ui
