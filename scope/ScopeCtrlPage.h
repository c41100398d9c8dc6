#pragma once
// What the plot control's property pages share: the control they edit, controls built by id into
// Qt layouts, and a guard that keeps the page's own writes into its fields from acting as edits.
#include <QGridLayout>
#include <QLabel>
#include <string>

#include "graph/ScopeCtrlModel.h"
#include "scope/ScopeCtrl.h"
#include "ui/ColourPicker.h"
#include "ui/Dialog.h"

class CScopeCtrlPage : public ui::Dialog {
    Q_OBJECT
public:
    CScopeCtrlPage(CScopeCtrl& ctrl, QWidget* parent) : ui::Dialog(parent), m_ctrl(ctrl) {}
    CScopeCtrl& Control() { return m_ctrl; }

protected:
    CScopeCtrlModel& M() { return m_ctrl.Model(); }
    // A labelled field in a grid row; the label's mnemonic goes to the field.
    QWidget* Field(QGridLayout* grid, int row, int column, const char* label, ui::ItemKind kind, int id,
                   unsigned style = 0) {
        auto* text = new QLabel(QString::fromUtf8(label), this);
        QWidget* field = CreateControl(kind, id, "", style);
        text->setBuddy(field);
        grid->addWidget(text, row, column);
        grid->addWidget(field, row, column + 1);
        return field;
    }
    ui::CColourPicker* Picker(QGridLayout* grid, int row, int column, const char* label, int id) {
        auto* text = new QLabel(QString::fromUtf8(label), this);
        auto* picker = new ui::CColourPicker(this);
        picker->setFixedWidth(60);
        RegisterItem(id, picker);
        text->setBuddy(picker);
        grid->addWidget(text, row, column);
        grid->addWidget(picker, row, column + 1);
        return picker;
    }
    ui::CColourPicker* PickerAt(int id) const { return Item<ui::CColourPicker>(id); }
    COLORREF PickerColour(int id) const {
        const ui::CColourPicker* p = PickerAt(id);
        return p ? p->GetColour() : 0;
    }
    void SetPickerColour(int id, COLORREF colour) {
        if (ui::CColourPicker* p = PickerAt(id)) p->SetColour(colour);
    }
    // Writes a field without the write counting as the user's edit.
    void SetFieldText(int id, const std::string& text) {
        ++m_loading;
        SetItemText(id, text);
        --m_loading;
    }
    void AddCombo(int id, std::initializer_list<const char*> items) {
        for (const char* item : items) AddString(id, item);
    }

    CScopeCtrl& m_ctrl;
    int m_loading = 0;
};
