#pragma once
// Tab controls whose tabs can be disabled: a disabled tab is drawn engraved in grey and can be
// reached neither by the mouse nor by the arrow keys. `CDisableTab` answers from twenty flags.
#include <QString>

#include "ui/TabControl.h"

namespace widgets {

class CTabCtrlWithDisable : public ui::TabControl {
    Q_OBJECT
public:
    explicit CTabCtrlWithDisable(QWidget* parent = nullptr) : TabControl(parent) {}

    // Takes over the dialog's existing tab control `id` (its tabs, selection and place), draws the
    // tabs itself and moves off a disabled tab 0. False when the dialog has no tab control of that id.
    bool SubclassDlgItem(int id, ui::Dialog* parent);
    // Selects a tab as a click would; only a negative answer of the dialog to TCN_SELCHANGING stops it.
    bool SetActiveTab(unsigned tab);
    // The first enabled tab after `current` (-1 searches from tab 0), wrapping when asked; -1 when
    // none, and never `current` itself.
    int NextEnabledTab(int current, bool wrap) const;
    // The nearest enabled tab before `current`, without wrapping; -1 when none.
    int PrevEnabledTab(int current) const;
    virtual bool IsTabEnabled(int tab) const = 0;
    // One tab caption: engraved (highlight, then grey one pixel up and left) when disabled.
    virtual void OnDrawText(QPainter& painter, QRect rect, const QString& text, bool disabled);

protected:
    bool OnSelChanging(const QPoint& point) override;
    bool OnKeyDown(int key) override;
    void DrawItem(QPainter& painter, int index, const QRect& rect, bool selected) override;
};

class CDisableTab : public CTabCtrlWithDisable {
    Q_OBJECT
public:
    static constexpr int kFlagCount = 20;
    explicit CDisableTab(QWidget* parent = nullptr);

    bool IsTabEnabled(int tab) const override;
    // -1 enables all twenty tabs; any other value enables only that one (outside 0..19: none).
    void EnableOnlyTab(int tab);
    void EnableTab(int tab, bool enable);

private:
    bool m_bEnabled[kFlagCount];
};

}  // namespace widgets
