/*
 * Gives Qt dialogs the manner of Win32 ones: controls live in items_ under numeric ids, and text,
 * checks and lists are set and read by id. Qt signals and focus events pass through Notify and
 * SendCommand to OnCommand, while posted messages and timers come in through Target and
 * WindowProc. Changes made by the program raise programChange_ or block signals, so that they are
 * not mistaken for the user's. Create runs OnInitDialog once per life, whether DoModal or the
 * first show gets there first, and DestroyWindow ends that life so that a later Create starts a
 * new one.
 */
#include "ui/Dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QPixmap>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <cmath>
#include <cstdlib>

#include "ui/MultiLineCheckBox.h"
#include "ui/QtMessageLoop.h"
#include "ui/TabControl.h"
#include "ui/TextSink.h"
#include "ui/UpDown.h"

namespace ui {

namespace {

// Maps handle values to dialogs. The constructor adds an entry and the destructor removes it, so
// FromHandle answers null once a dialog is gone.
std::map<uint64_t, Dialog*>& liveDialogs() {
    static std::map<uint64_t, Dialog*> dialogs;  // GUI thread only
    return dialogs;
}

Dialog::ModalHook& modalHook() {
    static Dialog::ModalHook hook;
    return hook;
}
Dialog::HelpCommand& helpCommand() {
    static Dialog::HelpCommand command;
    return command;
}

// The product is formed in 64 bits, so two large ints cannot overflow it. With 7 * 6 / 4 the
// product 42 becomes (42 + 2) / 4 = 11, and -42 becomes -11. The rounding relies on a positive
// denominator; the callers pass 4 and 8.
int mulDiv(int value, int numerator, int denominator) {
    // Rounds half away from zero, as the system's MulDiv does.
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

QString toQ(const std::string& text) { return QString::fromStdString(text); }

const char* const kCentredProperty = "solvaneCentred";

// Alignment belongs to the text blocks, not to the widget, so this has to run again after each
// replacement of the text. Edits without the property are left as they are.
void applyCentring(QTextEdit* edit) {
    if (!edit->property(kCentredProperty).toBool()) return;
    QTextCursor cursor(edit->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setAlignment(Qt::AlignHCenter);
    cursor.mergeBlockFormat(format);
}

}  // namespace

// The size most templates give their font.
constexpr double kTemplateDefaultPoints = 8.0;

QFont DialogFont(const char* face, int points) { return DialogFont(face, static_cast<double>(points)); }

// Listed faces, compared without regard to case, are replaced; any other name is passed to Qt
// unchanged. The size is fixed in pixels: 8 points give 8 * 96 / 72 = 10.67, rounded to 11.
QFont DialogFont(const char* face, double points) {
    QString family = QString::fromLatin1(face ? face : "");
    // The Windows dialog faces are not on this system; one metric-stable face stands in for them.
    static const char* const windowsFaces[] = {
        "Microsoft Sans Serif", "MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "Arial", "Tahoma", "Segoe UI", ""};
    for (const char* windowsFace : windowsFaces)
        if (family.compare(QLatin1String(windowsFace), Qt::CaseInsensitive) == 0)
            family = QStringLiteral("Liberation Sans");
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    // Character height of the face at 96 dots per inch, independent of the screen.
    font.setPixelSize(static_cast<int>(std::lround(points * 96.0 / 72.0)));
    return font;
}

// Fills in the sender and its id, then calls the owner directly and hands back its answer. With no
// owner attached the result is 0.
LRESULT NotifySource::SendNotify(NotifyHeader& header, QObject* self) {
    header.from = self;
    header.idFrom = notifyId_;
    if (!notifyOwner_) return 0;
    return notifyOwner_->SendNotifyToSelf(header);
}

// The dialog's message endpoint: it owns the handle that messages are addressed to and forwards
// what arrives to WindowProc. It keeps a plain pointer back to the dialog, which owns it and so
// outlives it.
class Dialog::Target final : public platform::MessageTarget {
public:
    explicit Target(Dialog* owner) : owner_(owner) {}
    // Done here rather than left to the base destructor, because by then a virtual call could no
    // longer reach this class's onMessage.
    ~Target() override { destroyWindow(); }

protected:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        return owner_->WindowProc(message, wParam, lParam);
    }

private:
    Dialog* owner_;
};

// The registry key is the target's handle, so the target has to exist before the dialog can be
// entered. dialogFont_ holds the widget's own font until a template supplies another.
Dialog::Dialog(QWidget* parent) : QDialog(parent) {
    QtMessageLoop::Instance();
    target_ = std::make_unique<Target>(this);
    liveDialogs()[target_->handle().value()] = this;
    dialogFont_ = font();
}

Dialog::~Dialog() {
    liveDialogs().erase(target_->handle().value());
    target_->destroyWindow();
    // The children outlive this part of the object while QWidget deletes them: nothing of theirs
    // may reach the handlers any more.
    for (const auto& [id, control] : items_)
        if (control) {
            control->removeEventFilter(this);
            disconnect(control, nullptr, this, nullptr);
            if (auto* source = dynamic_cast<NotifySource*>(control.data())) source->AttachNotify(nullptr, 0);
        }
}

Dialog* Dialog::FromHandle(platform::WindowHandle handle) {
    auto it = liveDialogs().find(handle.value());
    return it == liveDialogs().end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------
// building

QSize Dialog::DialogBaseUnits() const {
    // The 52 letters divided by 26 give twice the average width, and adding 1 before halving
    // rounds it: 338 pixels give 13, then 14 / 2 = 7. Until a template has set its font, the
    // widget's current one is measured.
    const QFontMetrics metrics(templateFont_ ? dialogFont_ : font());
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize((width / 26 + 1) / 2, metrics.height());
}

// Horizontal units are quarters of the base width, vertical ones eighths of the base height. The
// edges are converted and the size is taken from them, so neighbours meet without gaps. With a
// base width of 6, x = 1 and width 1 give left 2 and right 3, and a control at x = 2 starts at
// exactly 3.
QRect Dialog::MapDialogRect(const QRect& r) const {
    const QSize base = DialogBaseUnits();
    const int left = mulDiv(r.x(), base.width(), 4);
    const int top = mulDiv(r.y(), base.height(), 8);
    const int right = mulDiv(r.x() + r.width(), base.width(), 4);
    const int bottom = mulDiv(r.y() + r.height(), base.height(), 8);
    return QRect(left, top, right - left, bottom - top);
}

// The font must be in place before any rectangle is mapped, since the base units are measured from
// it. Items are added in template order, which the grouping of radio buttons depends on.
void Dialog::CreateFromTemplate(const DialogTemplate& t) {
    templateId_ = t.templateId;
    // Dialogs take the frame's font size: the templates' usual 8 points stand for it, other sizes
    // keep their proportion to it.
    double points = t.fontPoints;
    // Qt reports a negative point size for a font set in pixels; the template's size is then used
    // unscaled. With a 9 point frame font, a 10 point template gets 10 * 9 / 8 = 11.25 points.
    if (const double frame = QApplication::font().pointSizeF(); frame > 0)
        points = points * frame / kTemplateDefaultPoints;
    dialogFont_ = DialogFont(t.fontFace, points);
    templateFont_ = true;
    setFont(dialogFont_);
    setWindowTitle(QString::fromUtf8(t.caption));
    // CustomizeWindowHint switches off Qt's default title bar buttons, so a close button appears
    // just when the template asks for a system menu.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.systemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setFixedSize(MapDialogRect(QRect(0, 0, t.cx, t.cy)).size());
    for (const DialogItem& item : t.items) AddTemplateItem(item);
}

QWidget* Dialog::AddTemplateItem(const DialogItem& item) {
    QWidget* control = MakeControl(item.kind, item.text, item.style, item.id, true);
    control->setGeometry(MapDialogRect(QRect(item.x, item.y, item.cx, item.cy)));
    // Any other kind of control ends the current run of radio buttons. Radio, radio, static, radio
    // therefore makes two groups, the second holding one button.
    if (item.kind != ItemKind::RadioButton) templateRadioGroup_ = nullptr;
    // Siblings overlap in creation order, so a group box made after the controls it frames would
    // otherwise lie over them and take their clicks.
    if (item.kind == ItemKind::GroupBox) control->lower();
    control->setVisible(!(item.style & ItemHidden));
    // Items with id -1 stay out of items_: they cannot be reached by id and send no notifications.
    if (item.id != -1) RegisterItem(item.id, control);
    return control;
}

// Makes a control outside a template. Its geometry is left to the caller, and a radio button does
// not join a template group. Qt does not show a child added to an already visible dialog, so the
// caller has to show it then.
QWidget* Dialog::CreateControl(ItemKind kind, int id, const char* text, unsigned style) {
    QWidget* control = MakeControl(kind, text, style, id, false);
    if (style & ItemHidden) control->setVisible(false);
    RegisterItem(id, control);
    return control;
}

// Turns the dialog into a plain child widget, such as a page in a sheet. Qt hides a widget when
// its parent changes, so it must be shown again afterwards. From then on isWindow() is false and
// keyPressEvent leaves keys to the parent.
void Dialog::MakeChildOf(QWidget* parent) {
    setParent(parent);
    setWindowFlags(Qt::Widget);
}

// Builds the Qt widget for an item kind as a child of the dialog, which therefore owns it. Placing
// and registering are up to the two callers. Null text counts as empty.
QWidget* Dialog::MakeControl(ItemKind kind, const char* textUtf8, unsigned style, int id, bool templateRun) {
    const QString text = QString::fromUtf8(textUtf8 ? textUtf8 : "");
    const bool centred = style & ItemCenter;
    QWidget* control = nullptr;
    switch (kind) {
    case ItemKind::PushButton:
    case ItemKind::DefPushButton: {
        auto* button = new QPushButton(text, this);
        // HandleEnter uses this id in place of Qt's own default button. If several default buttons
        // are made, the last one counts.
        if (kind == ItemKind::DefPushButton) defId_ = id;
        control = button;
        break;
    }
    case ItemKind::CheckBox: {
        control = (style & ItemMultiLine) ? new MultiLineCheckBox(text, this) : new QCheckBox(text, this);
        break;
    }
    case ItemKind::RadioButton: {
        auto* radio = new QRadioButton(text, this);
        if (!templateRun) {
            control = radio;  // grouped by Qt per parent widget, or by SetRadioGroup
            break;
        }
        // A new group starts at the first radio button of a run or at one with the ItemGroup
        // style, so two adjacent runs can be kept apart.
        if (!templateRadioGroup_ || (style & ItemGroup)) {
            templateRadioGroup_ = new QButtonGroup(this);
            templateRadioGroup_->setExclusive(true);
        }
        // All template radio buttons share the dialog as parent, and Qt's automatic exclusivity
        // works per parent. Left on, it could tie separate groups together.
        radio->setAutoExclusive(false);
        templateRadioGroup_->addButton(radio);
        control = radio;
        break;
    }
    case ItemKind::Edit:
        if (style & ItemMultiLine) {
            auto* edit = new QTextEdit(this);
            edit->setAcceptRichText(false);
            edit->setReadOnly(style & ItemReadOnly);
            edit->setVerticalScrollBarPolicy((style & ItemVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
            edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // Set before applyCentring runs, which reads it. It also stays on the widget so that
            // SetItemText can centre later texts.
            edit->setProperty(kCentredProperty, centred);
            edit->setPlainText(text);
            applyCentring(edit);
            control = edit;
        } else {
            auto* edit = new QLineEdit(text, this);
            edit->setReadOnly(style & ItemReadOnly);
            if (centred) edit->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            control = edit;
        }
        break;
    case ItemKind::Static:
    case ItemKind::Picture: {
        auto* label = new QLabel(kind == ItemKind::Static ? text : QString(), this);
        // QLabel would otherwise guess the format and might render text that looks like markup
        // instead of showing it literally.
        label->setTextFormat(Qt::PlainText);
        Qt::Alignment align = centred ? Qt::AlignHCenter : Qt::AlignLeft;
        align |= (style & ItemCenterImage) ? Qt::AlignVCenter : Qt::AlignTop;
        label->setAlignment(align);
        label->setWordWrap(kind == ItemKind::Static && !(style & ItemNoWrap));
        if (style & ItemSunken) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        control = label;
        break;
    }
    case ItemKind::GroupBox: control = new QGroupBox(text, this); break;
    case ItemKind::ComboBox: control = new QComboBox(this); break;
    case ItemKind::ListBox: control = new QListWidget(this); break;
    case ItemKind::ProgressBar: {
        auto* bar = new QProgressBar(this);
        bar->setRange(0, 100);  // the control's default range
        bar->setValue(0);
        bar->setTextVisible(false);
        control = bar;
        break;
    }
    case ItemKind::UpDown: control = new UpDown(this); break;
    case ItemKind::Tab: control = new TabControl(this); break;
    }
    if (style & ItemDisabled) control->setEnabled(false);
    return control;
}

// A control already stored under the id loses its entry. Its signals then find no id in Notify and
// are dropped.
void Dialog::RegisterItem(int id, QWidget* control) {
    if (!control) return;
    items_[id] = control;
    ConnectControl(id, control);
}

void Dialog::UnregisterItem(int id) { items_.erase(id); }

// Puts another widget in a control's place, taking over its parent, geometry, layout cell,
// visibility, enabled state and id. Text and other content are not copied. It fails for an unknown
// id, a null replacement or the same widget.
bool Dialog::ReplaceItem(int id, QWidget* replacement) {
    QWidget* old = GetItem(id);
    if (!old || !replacement || old == replacement) return false;
    QWidget* parent = old->parentWidget();
    replacement->setParent(parent);
    replacement->setGeometry(old->geometry());
    // replaceWidget hands back the layout item of the old widget, and the caller has to delete it.
    if (parent && parent->layout()) delete parent->layout()->replaceWidget(old, replacement);
    // isHidden() gives the control's own state. isVisible() would be false for every control while
    // the dialog itself is not shown.
    replacement->setVisible(!old->isHidden());
    replacement->setEnabled(old->isEnabled());
    // Removed before hide(), because hiding a focused control sends a focus-out, which must not
    // reach the handlers under this id.
    items_.erase(id);
    old->hide();
    // Deletion waits for the event loop, so a control may be replaced from a handler of its own
    // signal.
    old->deleteLater();
    RegisterItem(id, replacement);
    return true;
}

// Turns a control's Qt signals into Win32 notification codes. The handlers look the id up when
// they fire, so a control taken out of items_ falls silent without being disconnected.
void Dialog::ConnectControl(int id, QWidget* control) {
    (void)id;
    // Registering a control again must not double its notifications.
    disconnect(control, nullptr, this, nullptr);
    // Qt moves an event filter that is installed twice instead of running it twice, so registering
    // again is harmless here too.
    control->installEventFilter(this);
    if (auto* source = dynamic_cast<NotifySource*>(control)) source->AttachNotify(this, id);
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        // Enter is routed by the dialog, never by Qt's default button.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        connect(button, &QAbstractButton::clicked, this, [this, button]() {
            if (!programChange_) Notify(button, BN_CLICKED);
        });
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // textEdited fires for the user's typing and not for setText, so this needs no
        // programChange_ test, unlike textChanged below.
        connect(edit, &QLineEdit::textEdited, this, [this, edit]() { Notify(edit, EN_CHANGE); });
    } else if (auto* text = qobject_cast<QTextEdit*>(control)) {
        connect(text, &QTextEdit::textChanged, this, [this, text]() {
            if (!programChange_) Notify(text, EN_CHANGE);
        });
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // activated fires for a choice by the user, even of the entry already selected, and not
        // for setCurrentIndex. Handlers see the selection change before the close-up.
        connect(combo, qOverload<int>(&QComboBox::activated), this, [this, combo]() {
            Notify(combo, CBN_SELCHANGE);
            Notify(combo, CBN_CLOSEUP);
        });
        // The filter goes on the line edit that exists now. A combo made editable later has to be
        // registered again for its focus notifications to work.
        if (combo->lineEdit()) combo->lineEdit()->installEventFilter(this);
    } else if (auto* list = qobject_cast<QListWidget*>(control)) {
        // This signal also fires when the program moves, adds or removes rows, which is why the
        // list calls below raise programChange_.
        connect(list, &QListWidget::currentRowChanged, this, [this, list]() {
            if (!programChange_) Notify(list, LBN_SELCHANGE);
        });
        connect(list, &QListWidget::itemDoubleClicked, this, [this, list]() { Notify(list, LBN_DBLCLK); });
    }
}

// ---------------------------------------------------------------------------------------------
// life cycle

void Dialog::Create() {
    // The flags are set before OnInitDialog, so a handler that shows the dialog and so comes back
    // here does not initialise it twice.
    if (initialised_) return;
    initialised_ = true;
    destroyed_ = false;
    ended_ = false;
    OnInitDialog();
}

int Dialog::DoModal() {
    Create();
    ended_ = false;
    if (modalHook()) {
        const int result = modalHook()(*this);
        // A result given through EndDialog while the hook ran takes precedence; the hook's return
        // value counts when the dialog was not ended.
        if (!ended_) {
            ended_ = true;
            endResult_ = result;
        }
    } else {
        exec();
    }
    // Copied before OnDestroy runs, so nothing done there can alter what the caller receives.
    const int result = endResult_;
    DestroyWindow();
    return result;
}

// The result is recorded before done(), which hides the dialog and so calls OnShowWindow(false)
// while this is still running.
void Dialog::EndDialog(int result) {
    ended_ = true;
    endResult_ = result;
    QDialog::done(result);
}

// Runs OnDestroy while the controls still exist, then hides the dialog; the widgets themselves
// stay. The flag is set first, so a nested call returns at once. Clearing initialised_ lets the
// next Create or show run OnInitDialog again.
void Dialog::DestroyWindow() {
    if (destroyed_) return;
    destroyed_ = true;
    OnDestroy();
    hide();
    initialised_ = false;
}

void Dialog::SetModalHook(ModalHook hook) { modalHook() = std::move(hook); }
bool Dialog::HasModalHook() { return static_cast<bool>(modalHook()); }

void Dialog::SetHelpCommand(HelpCommand command) { helpCommand() = std::move(command); }

bool Dialog::OnHelpInfo() {
    if (!helpCommand()) return false;
    helpCommand()();
    return true;
}

// ---------------------------------------------------------------------------------------------
// controls

QWidget* Dialog::GetItem(int id) const {
    // Null for an unknown id. The calls below turn that into no action or a default result, so
    // handlers may name controls that a dialog lacks.
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.data();
}

// Searches the whole map by widget. 0 means not registered, so a control registered under id 0
// cannot send notifications through Notify.
int Dialog::GetItemId(const QObject* control) const {
    for (const auto& [id, widget] : items_)
        if (widget == control) return id;
    return 0;
}

QComboBox* Dialog::Combo(int id) const { return qobject_cast<QComboBox*>(GetItem(id)); }
QListWidget* Dialog::List(int id) const { return qobject_cast<QListWidget*>(GetItem(id)); }

// Sets the text in the way that suits the control's type. For a line edit the EN_CHANGE handler
// runs before this returns, so a handler that sets the same item again must guard against endless
// recursion.
void Dialog::SetItemText(int id, const std::string& text) {
    QWidget* control = GetItem(id);
    if (!control) return;
    const QString q = toQ(text);
    // Tested first because a control can be a TextSink and a QLineEdit at once, and the sink's own
    // way of setting text must win.
    if (auto* sink = dynamic_cast<TextSink*>(control)) {
        // A counter rather than a flag, so that nested program changes do not end the outer one
        // early.
        ++programChange_;
        {
            const QSignalBlocker blocker(control);
            sink->SetWindowText(text);
        }
        --programChange_;
        if (qobject_cast<QLineEdit*>(control)) Notify(control, EN_CHANGE);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        {
            const QSignalBlocker blocker(edit);
            edit->setText(q);
        }
        // The system notifies a text set by the program too, even an unchanged one.
        Notify(edit, EN_CHANGE);
    } else if (auto* multi = qobject_cast<QTextEdit*>(control)) {
        ++programChange_;
        {
            const QSignalBlocker blocker(multi);
            multi->setPlainText(QString(q).replace(QLatin1String("\r\n"), QLatin1String("\n")));
            applyCentring(multi);
        }
        --programChange_;
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // A combo that is not editable ignores the text; its selection is changed with SetCurSel
        // or SelectString.
        if (combo->isEditable()) {
            const QSignalBlocker blocker(combo);
            combo->setEditText(q);
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(q);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(q);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(q);
    } else {
        control->setWindowTitle(q);
    }
}

// Tests the types in the same order as SetItemText. Multi-line text gets its CR LF pairs back, so
// "a\nb" in the widget is returned as four characters. An unknown id gives an empty string.
std::string Dialog::GetItemText(int id) const {
    QWidget* control = GetItem(id);
    if (!control) return {};
    if (auto* sink = dynamic_cast<TextSink*>(control)) return sink->GetWindowText();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text().toStdString();
    if (auto* multi = qobject_cast<QTextEdit*>(control))
        return multi->toPlainText().replace(QLatin1String("\n"), QLatin1String("\r\n")).toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text().toStdString();
    if (auto* group = qobject_cast<QGroupBox*>(control)) return group->title().toStdString();
    return control->windowTitle().toStdString();
}

void Dialog::SetItemInt(int id, int value) { SetItemText(id, std::to_string(value)); }

// Reads a leading number: "12 V" gives 12. Text without one gives 0, and so does a missing item,
// so the result alone cannot tell these apart.
int Dialog::GetItemInt(int id) const { return std::atoi(GetItemText(id).c_str()); }

void Dialog::EnableItem(int id, bool enable) {
    if (QWidget* control = GetItem(id)) control->setEnabled(enable);
}

bool Dialog::IsItemEnabled(int id) const {
    QWidget* control = GetItem(id);
    return control && control->isEnabled();
}

void Dialog::ShowItem(int id, bool show) {
    if (QWidget* control = GetItem(id)) control->setVisible(show);
}

// Answers for the item's own state, so it can be true before the dialog is shown.
bool Dialog::IsItemVisible(int id) const {
    QWidget* control = GetItem(id);
    return control && !control->isHidden();
}

namespace {
// Sets a radio button's state as the program, also clearing one that an exclusive group holds.
void setRadioState(QAbstractButton* radio, bool checked) {
    // An exclusive group refuses to uncheck its checked button, so both kinds of exclusivity are
    // lifted for the change and then restored. While they are off, checking one button does not
    // uncheck the others.
    QButtonGroup* group = radio->group();
    const bool groupExclusive = group && group->exclusive();
    const bool autoExclusive = radio->autoExclusive();
    if (group) group->setExclusive(false);
    radio->setAutoExclusive(false);
    radio->setChecked(checked);
    radio->setAutoExclusive(autoExclusive);
    if (group) group->setExclusive(groupExclusive);
}
}  // namespace

void Dialog::SetItemPicture(int id, const QImage& image) {
    auto* label = qobject_cast<QLabel*>(GetItem(id));
    if (!label) return;
    // A null image clears the picture and keeps the label's size; any other image resizes the
    // label to its own pixel size.
    if (image.isNull()) {
        label->setPixmap(QPixmap());
        return;
    }
    label->setPixmap(QPixmap::fromImage(image));
    label->resize(image.size());
}

// Sets a button's state without sending BN_CLICKED. BST_INDETERMINATE has a meaning for check
// boxes alone; any other button is unchecked by it.
void Dialog::CheckItem(int id, int state) {
    auto* button = qobject_cast<QAbstractButton*>(GetItem(id));
    if (!button) return;
    ++programChange_;
    if (auto* box = qobject_cast<QCheckBox*>(button); box && state == BST_INDETERMINATE) {
        box->setTristate(true);
        box->setCheckState(Qt::PartiallyChecked);
    } else if (qobject_cast<QRadioButton*>(button)) {
        setRadioState(button, state == BST_CHECKED);
    } else {
        button->setChecked(state == BST_CHECKED);
    }
    --programChange_;
}

int Dialog::IsItemChecked(int id) const {
    auto* button = qobject_cast<QAbstractButton*>(GetItem(id));
    if (!button) return BST_UNCHECKED;
    // Qt's isChecked() is also true for a partly checked box, so this case has to be tested first.
    if (auto* box = qobject_cast<QCheckBox*>(button); box && box->checkState() == Qt::PartiallyChecked)
        return BST_INDETERMINATE;
    return button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

// Walks every id from first to last inclusive, since setRadioState leaves the neighbours alone.
// Ids that are not radio buttons are skipped, and a checkId outside the range clears them all.
void Dialog::CheckRadioButton(int firstId, int lastId, int checkId) {
    ++programChange_;
    for (int id = firstId; id <= lastId; ++id)
        if (auto* radio = qobject_cast<QRadioButton*>(GetItem(id))) setRadioState(radio, id == checkId);
    --programChange_;
}

// Joins the given radio buttons into one exclusive group, taking each out of its former group
// first. Ids not yet registered as radio buttons are skipped, so call this after creating them.
void Dialog::SetRadioGroup(std::initializer_list<int> ids) {
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (int id : ids)
        if (auto* radio = qobject_cast<QRadioButton*>(GetItem(id))) {
            if (QButtonGroup* old = radio->group()) old->removeButton(radio);
            radio->setAutoExclusive(false);
            group->addButton(radio);
        }
}

int Dialog::AddString(int id, const std::string& text) {
    ++programChange_;
    int index = CB_ERR;
    if (auto* combo = Combo(id)) {
        const QSignalBlocker blocker(combo);
        combo->addItem(toQ(text));
        index = combo->count() - 1;
        if (combo->count() == 1) combo->setCurrentIndex(-1);  // adding an item selects nothing
    } else if (auto* list = List(id)) {
        list->addItem(toQ(text));
        index = list->count() - 1;
    }
    --programChange_;
    return index;
}

// An index outside the list appends: -1 with three entries inserts at 3. The position used is
// returned, or CB_ERR if the id is neither a combo nor a list.
int Dialog::InsertString(int id, int index, const std::string& text) {
    ++programChange_;
    int at = CB_ERR;
    if (auto* combo = Combo(id)) {
        const QSignalBlocker blocker(combo);
        const int current = combo->currentIndex();
        at = (index < 0 || index > combo->count()) ? combo->count() : index;
        combo->insertItem(at, toQ(text));
        // Keeps the same entry selected, or none. With entry 2 selected, inserting at 1 moves the
        // selection to 3, while inserting at 3 leaves it at 2.
        combo->setCurrentIndex(current < 0 ? -1 : (current >= at ? current + 1 : current));
    } else if (auto* list = List(id)) {
        at = (index < 0 || index > list->count()) ? list->count() : index;
        list->insertItem(at, toQ(text));
    }
    --programChange_;
    return at;
}

// Returns the number of entries left, not an index, or CB_ERR if nothing was removed.
int Dialog::DeleteString(int id, int index) {
    ++programChange_;
    int left = CB_ERR;
    if (auto* combo = Combo(id)) {
        if (index >= 0 && index < combo->count()) {
            const QSignalBlocker blocker(combo);
            // Read before the removal, because Qt picks a new current entry by itself. With entry
            // 3 selected, removing entry 1 selects 2.
            const int current = combo->currentIndex();
            combo->removeItem(index);
            // Removing the selected item leaves nothing selected, as the system's list does.
            combo->setCurrentIndex(current == index ? -1 : (current > index ? current - 1 : current));
            left = combo->count();
        }
    } else if (auto* list = List(id)) {
        if (index >= 0 && index < list->count()) {
            // takeItem gives up ownership of the item, so it has to be deleted here.
            delete list->takeItem(index);
            left = list->count();
        }
    }
    --programChange_;
    return left;
}

void Dialog::ResetContent(int id) {
    ++programChange_;
    if (auto* combo = Combo(id)) {
        const QSignalBlocker blocker(combo);
        combo->clear();
    } else if (auto* list = List(id)) {
        list->clear();
    }
    --programChange_;
}

int Dialog::GetCount(int id) const {
    if (auto* combo = Combo(id)) return combo->count();
    if (auto* list = List(id)) return list->count();
    return CB_ERR;
}

std::string Dialog::GetLBText(int id, int index) const {
    if (auto* combo = Combo(id); combo && index >= 0 && index < combo->count())
        return combo->itemText(index).toStdString();
    if (auto* list = List(id); list && index >= 0 && index < list->count())
        return list->item(index)->text().toStdString();
    return {};
}

namespace {
template <class TextAt>
int searchItems(int count, int start, const QString& text, bool exact, TextAt textAt) {
    if (count <= 0) return CB_ERR;
    // The search begins after start, wraps round and tests start itself last: with four entries
    // and start 2 the order is 3, 0, 1, 2. A negative start, or one past the end, begins at 0.
    const int first = (start < 0 || start >= count) ? 0 : start + 1;
    for (int n = 0; n < count; ++n) {
        const int i = (first + n) % count;
        const QString item = textAt(i);
        const bool match =
            exact ? item.compare(text, Qt::CaseInsensitive) == 0 : item.startsWith(text, Qt::CaseInsensitive);
        if (match) return i;
    }
    return CB_ERR;
}
}  // namespace

int Dialog::FindStringExact(int id, int start, const std::string& text) const {
    if (auto* combo = Combo(id))
        return searchItems(combo->count(), start, toQ(text), true, [combo](int i) { return combo->itemText(i); });
    if (auto* list = List(id))
        return searchItems(list->count(), start, toQ(text), true, [list](int i) { return list->item(i)->text(); });
    return CB_ERR;
}

// Matches the beginning of an entry without regard to case, so "ab" finds "ABC". If nothing
// matches, the selection stays as it was.
int Dialog::SelectString(int id, int start, const std::string& text) {
    int index = CB_ERR;
    if (auto* combo = Combo(id))
        index = searchItems(combo->count(), start, toQ(text), false, [combo](int i) { return combo->itemText(i); });
    else if (auto* list = List(id))
        index = searchItems(list->count(), start, toQ(text), false, [list](int i) { return list->item(i)->text(); });
    if (index != CB_ERR) SetCurSel(id, index);
    return index;
}

int Dialog::GetCurSel(int id) const {
    if (auto* combo = Combo(id)) return combo->currentIndex();
    if (auto* list = List(id)) return list->currentRow();
    return CB_ERR;
}

// Selects without notifying. An index outside the list, such as -1, clears the selection and
// returns CB_ERR.
int Dialog::SetCurSel(int id, int index) {
    ++programChange_;
    int result = CB_ERR;
    if (auto* combo = Combo(id)) {
        const QSignalBlocker blocker(combo);
        if (index >= 0 && index < combo->count()) {
            combo->setCurrentIndex(index);
            result = index;
        } else {
            combo->setCurrentIndex(-1);
        }
    } else if (auto* list = List(id)) {
        if (index >= 0 && index < list->count()) {
            list->setCurrentRow(index);
            result = index;
        } else {
            list->setCurrentRow(-1);
        }
    }
    --programChange_;
    return result;
}

// An entry that never got data reads as 0; a bad id or index gives CB_ERR.
intptr_t Dialog::GetItemData(int id, int index) const {
    if (auto* combo = Combo(id); combo && index >= 0 && index < combo->count())
        return static_cast<intptr_t>(combo->itemData(index).toLongLong());
    if (auto* list = List(id); list && index >= 0 && index < list->count())
        return static_cast<intptr_t>(list->item(index)->data(Qt::UserRole).toLongLong());
    return CB_ERR;
}

bool Dialog::SetItemData(int id, int index, intptr_t itemData) {
    if (auto* combo = Combo(id); combo && index >= 0 && index < combo->count()) {
        combo->setItemData(index, QVariant::fromValue<qlonglong>(itemData));
        return true;
    }
    if (auto* list = List(id); list && index >= 0 && index < list->count()) {
        list->item(index)->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(itemData));
        return true;
    }
    return false;
}

void Dialog::SetProgressRange(int id, int low, int high) {
    if (auto* bar = qobject_cast<QProgressBar*>(GetItem(id))) bar->setRange(low, high);
}

// QProgressBar ignores a value outside its range, so it is clamped first: 130 in a range of 0 to
// 100 shows as 100 instead of leaving the old position.
void Dialog::SetProgressPos(int id, int pos) {
    if (auto* bar = qobject_cast<QProgressBar*>(GetItem(id)))
        bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

int Dialog::GetProgressPos(int id) const {
    auto* bar = qobject_cast<QProgressBar*>(GetItem(id));
    return bar ? bar->value() : 0;
}

void Dialog::SetFocusItem(int id) {
    if (QWidget* control = GetItem(id)) control->setFocus(Qt::OtherFocusReason);
}

// Climbs from the focused widget through its parents, so focus in the line edit of an editable
// combo is reported under the combo's id.
int Dialog::GetFocusItem() const {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (const int id = GetItemId(w)) return id;
    return 0;
}

// Clearing the focus sends a focus-out, so an edit of this dialog that had the focus gets its
// EN_KILLFOCUS handler run.
void Dialog::DropFocus() {
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
}

// ---------------------------------------------------------------------------------------------
// messages

platform::WindowHandle Dialog::GetSafeHwnd() const { return target_->handle(); }

bool Dialog::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return platform::postMessage(GetSafeHwnd(), message, wParam, lParam);
}

LRESULT Dialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return platform::sendMessage(GetSafeHwnd(), message, wParam, lParam);
}

bool Dialog::SetTimer(uintptr_t timerId, uint32_t periodMs) {
    return platform::setTimer(GetSafeHwnd(), timerId, periodMs);
}

bool Dialog::KillTimer(uintptr_t timerId) { return platform::killTimer(GetSafeHwnd(), timerId); }

// Timer messages end here with the timer id in wParam; OnMessage never sees them.
LRESULT Dialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == platform::WM_TIMER) {
        OnTimer(wParam);
        return 0;
    }
    return OnMessage(message, wParam, lParam);
}

LRESULT Dialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    (void)message;
    (void)wParam;
    (void)lParam;
    return 0;
}

// Drops notifications from controls that are not registered at this moment.
void Dialog::Notify(QObject* control, int code) {
    const int id = GetItemId(control);
    if (id) SendCommand(id, code);
}

// Calls OnCommand directly and does not ask whether a control with this id exists. HandleEnter and
// HandleClose rely on that in dialogs without OK or Cancel buttons.
void Dialog::SendCommand(int id, int notification) { OnCommand(id, notification); }

// Answers clicks on OK and Cancel and reports whether the command was handled. An override has to
// pass these two on, or Enter, Escape and the close button lose their default effect.
bool Dialog::OnCommand(int id, int notification) {
    if (notification != BN_CLICKED) return false;
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

LRESULT Dialog::SendNotifyToSelf(NotifyHeader& header) {
    // Starts as true and is cleared by the base OnNotify, so an override that handles a
    // notification need not touch it.
    bool handled = true;
    return OnNotify(header, handled);
}

LRESULT Dialog::OnNotify(NotifyHeader& header, bool& handled) {
    (void)header;
    handled = false;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// keyboard and window events

void Dialog::HandleEnter() {
    // A focused button that is registered, visible and enabled takes Enter ahead of the default
    // button. Otherwise the template's default button is used, and without one the command is
    // IDOK.
    if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget())) {
        if (const int id = GetItemId(button); id && button->isVisible() && button->isEnabled()) {
            SendCommand(id, BN_CLICKED);
            return;
        }
    }
    if (defId_) {
        // A disabled default button makes Enter do nothing; a hidden one still answers.
        if (QWidget* control = GetItem(defId_); control && !control->isEnabled()) return;
        SendCommand(defId_, BN_CLICKED);
        return;
    }
    SendCommand(IDOK, BN_CLICKED);
}

void Dialog::HandleClose() {
    // A disabled Cancel button blocks closing; a dialog without one still gets the command.
    if (QWidget* cancel = GetItem(IDCANCEL); cancel && !cancel->isEnabled()) return;
    SendCommand(IDCANCEL, BN_CLICKED);
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    if (!isWindow()) {
        // A page inside a sheet lets the sheet decide.
        event->ignore();
        return;
    }
    // Enter on the keypad carries the keypad modifier, so that one and Shift are let through;
    // Ctrl+Enter, for example, does not press the default button. QWidget's handler is called
    // instead of QDialog's, which would act on Enter and Escape by itself.
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_F1 && !(event->modifiers() & Qt::ShiftModifier)) {
        // Shift+F1 stays Qt's "What's this" mode.
        event->accept();
        OnHelpInfo();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        HandleEnter();
        return;
    case Qt::Key_Escape:
        event->accept();
        HandleEscape();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void Dialog::closeEvent(QCloseEvent* event) {
    // The event is always refused, so the dialog goes away when the Cancel command ends it and not
    // through Qt's own closing.
    event->ignore();
    if (!isVisible()) return;
    HandleClose();
}

bool Dialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        QObject* control = watched;
        // An editable combo's focus sits in its line edit.
        if (auto* parentCombo = qobject_cast<QComboBox*>(watched->parent()); parentCombo && GetItemId(parentCombo))
            control = parentCombo;
        const bool in = event->type() == QEvent::FocusIn;
        int code = -1;
        if (qobject_cast<QLineEdit*>(control) || qobject_cast<QTextEdit*>(control))
            code = in ? EN_SETFOCUS : EN_KILLFOCUS;
        else if (qobject_cast<QComboBox*>(control))
            code = in ? CBN_SETFOCUS : CBN_KILLFOCUS;
        else if (qobject_cast<QListWidget*>(control))
            code = in ? LBN_SETFOCUS : LBN_KILLFOCUS;
        // A code of -1 marks a kind of control without focus notifications, such as a button.
        if (code >= 0 && GetItemId(control)) {
            // A combo's own popup taking the focus is not the focus leaving the control.
            auto* focusEvent = static_cast<QFocusEvent*>(event);
            if (!(qobject_cast<QComboBox*>(control) && focusEvent->reason() == Qt::PopupFocusReason))
                Notify(control, code);
        }
    }
    // The event is passed on after any notification. Filters run ahead of the control, so a focus
    // handler runs before the control has processed the event itself.
    return QDialog::eventFilter(watched, event);
}

void Dialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for instance on restoring a minimised
    // window, and are not a new showing. For the others Create comes first, so OnInitDialog has
    // run before OnShowWindow(true).
    if (event->spontaneous()) return;
    Create();
    OnShowWindow(true);
}

void Dialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (event->spontaneous()) return;
    OnShowWindow(false);
}

void Dialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Does not wait for Create, so an OnSize override must cope with running before OnInitDialog.
    OnSize(width(), height());
}

void Dialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Qt sends this event on both gaining and losing activation; isActiveWindow() tells which one
    // it was.
    if (event->type() == QEvent::ActivationChange) OnActivate(isActiveWindow());
}

}  // namespace ui
