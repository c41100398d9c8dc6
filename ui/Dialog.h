#pragma once
// Dialog: a QDialog whose controls are addressed by their numeric control id, with the handler
// set that dialog and page code is written against (OnInitDialog, OnTimer, OnCommand, OnNotify...).
//
// Notifications keep the meaning the pages rely on:
//  - a single-line edit notifies EN_CHANGE for the user's typing and for every SetItemText, also
//    when the text is the same; a multi-line edit notifies only for the user;
//  - combo and list selections and button clicks notify only for the user;
//  - focus entering and leaving an edit, combo or list notifies the set-focus/kill-focus codes;
//  - Enter, Escape and the close box are routed here (see HandleEnter), never by Qt's default button;
//  - F1 asks the dialog for its help (OnHelpInfo).
#include <QDialog>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Messages.h"
#include "ui/WinTypes.h"

class QButtonGroup;
class QComboBox;
class QListWidget;

namespace ui {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

// Kinds of controls a dialog template creates.
enum class ItemKind {
    PushButton,
    DefPushButton,
    CheckBox,     // auto check box
    RadioButton,  // auto radio button
    Edit,         // single-line unless ItemMultiLine
    Static,       // text
    Picture,      // image static; sized by its image when cx/cy are 0
    GroupBox,
    ComboBox,  // drop-down list
    ListBox,
    ProgressBar,
    UpDown,
    Tab,
};

// Style bits of a template item.
enum ItemStyle : unsigned {
    ItemMultiLine = 1u << 0,
    ItemReadOnly = 1u << 1,
    ItemVScroll = 1u << 2,
    ItemCenter = 1u << 3,  // centred text
    ItemHidden = 1u << 4,
    ItemDisabled = 1u << 5,
    ItemSunken = 1u << 6,
    ItemCenterImage = 1u << 7,  // vertically centred text
    ItemNoWrap = 1u << 8,
    ItemGroup = 1u << 9,  // starts a new group of radio buttons
};

struct DialogItem {
    int id;
    ItemKind kind;
    const char* text;
    int x, y, cx, cy;  // dialog units
    unsigned style = 0;
};

struct DialogTemplate {
    int templateId;
    const char* caption;
    int cx, cy;  // client size in dialog units
    const char* fontFace;
    int fontPoints;
    bool systemMenu;
    std::span<const DialogItem> items;
};

// The face that stands in for a Windows dialog face, so that metrics are stable on every machine.
QFont DialogFont(const char* face, int points);
// Fractional sizes (8.5 points) too.
QFont DialogFont(const char* face, double points);

// Something that sends notifications (WM_NOTIFY) to the dialog it is registered with.
class NotifySource {
public:
    virtual ~NotifySource() = default;
    void AttachNotify(Dialog* owner, int id) {
        notifyOwner_ = owner;
        notifyId_ = id;
    }
    Dialog* NotifyOwner() const { return notifyOwner_; }
    int NotifyId() const { return notifyId_; }

protected:
    // Sends the header (filled with this source's id) to the owner; 0 when there is none.
    LRESULT SendNotify(NotifyHeader& header, QObject* self);

private:
    QPointer<Dialog> notifyOwner_;
    int notifyId_ = 0;
};

class Dialog : public QDialog {
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent = nullptr);
    ~Dialog() override;

    // --- building ---------------------------------------------------------------------------
    // Creates the controls of a template at their dialog-unit positions, the caption and size.
    void CreateFromTemplate(const DialogTemplate& dlgTemplate);
    QWidget* AddTemplateItem(const DialogItem& item);
    // A control of that kind, registered under `id`, for the page's own layout to place.
    QWidget* CreateControl(ItemKind kind, int id, const char* text = "", unsigned style = 0);
    // Makes this dialog a child window inside `parent` (a page of a tab control, say).
    void MakeChildOf(QWidget* parent);
    // Registers a control built by the page's own layout; replaces an earlier control of that id.
    void RegisterItem(int id, QWidget* control);
    void UnregisterItem(int id);
    // Puts `replacement` in the place of the control `id` (geometry, layout slot, visibility) and
    // registers it under that id; the old control is deleted. False when there is no such control.
    bool ReplaceItem(int id, QWidget* replacement);
    // Dialog units of the dialog font to pixels (the font's average character size).
    QRect MapDialogRect(const QRect& dialogUnits) const;
    QSize DialogBaseUnits() const;

    // Runs OnInitDialog once (later calls do nothing); DoModal and the first show call it.
    void Create();
    bool IsCreated() const { return initialised_; }
    // Modal run; returns the EndDialog code. Goes through the modal hook when one is installed.
    int DoModal();
    // Ends the dialog with the code: hides it; a modal run returns the code.
    void EndDialog(int result);
    int Result() const { return endResult_; }
    bool HasEnded() const { return ended_; }
    // Calls OnDestroy once and hides the window.
    void DestroyWindow();

    // --- controls by id ---------------------------------------------------------------------
    QWidget* GetItem(int id) const;
    template <class T>
    T* Item(int id) const {
        return dynamic_cast<T*>(GetItem(id));
    }
    int GetItemId(const QObject* control) const;  // 0 when not registered

    // Multi-line edits take and give "\r\n" line ends, as the system's edits do.
    void SetItemText(int id, const std::string& text);
    std::string GetItemText(int id) const;
    void SetItemInt(int id, int value);
    int GetItemInt(int id) const;
    void EnableItem(int id, bool enable);
    bool IsItemEnabled(int id) const;
    void ShowItem(int id, bool show);
    bool IsItemVisible(int id) const;  // the control's own visibility flag
    // A picture static shows the image at the image's size (a null image empties it).
    void SetItemPicture(int id, const QImage& image);
    void CheckItem(int id, int state);
    int IsItemChecked(int id) const;
    void CheckRadioButton(int firstId, int lastId, int checkId);
    // Makes the radio buttons one group: clicking one clears the others of the group only. (Radio
    // buttons of a template form groups by runs, as the system's do; without a group Qt makes all
    // radio buttons of one parent widget exclusive.)
    void SetRadioGroup(std::initializer_list<int> ids);

    // Combo boxes and list boxes.
    int AddString(int id, const std::string& text);
    int InsertString(int id, int index, const std::string& text);
    int DeleteString(int id, int index);  // count left, or CB_ERR
    void ResetContent(int id);
    int GetCount(int id) const;
    std::string GetLBText(int id, int index) const;
    // Case-insensitive whole-text search after `start` (-1: from the first item), wrapping.
    int FindStringExact(int id, int start, const std::string& text) const;
    // Selects the first item after `start` that begins with `text` (case-insensitive); CB_ERR when none.
    int SelectString(int id, int start, const std::string& text);
    int GetCurSel(int id) const;
    int SetCurSel(int id, int index);  // -1 clears; returns CB_ERR for -1 or a bad index
    intptr_t GetItemData(int id, int index) const;
    bool SetItemData(int id, int index, intptr_t data);

    // Progress bars.
    void SetProgressRange(int id, int low, int high);
    void SetProgressPos(int id, int pos);
    int GetProgressPos(int id) const;

    // Focus.
    void SetFocusItem(int id);
    int GetFocusItem() const;  // id of the registered control with the focus, 0 when none
    // Removes the keyboard focus from every window (the focus goes nowhere).
    static void DropFocus();

    // Default button for Enter; 0 for none (Enter then gives IDOK).
    void SetDefID(int id) { defId_ = id; }
    int GetDefID() const { return defId_; }

    // --- messages and timers ----------------------------------------------------------------
    platform::WindowHandle GetSafeHwnd() const;
    // The live dialog of a handle, or nullptr.
    static Dialog* FromHandle(platform::WindowHandle handle);
    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    bool SetTimer(uintptr_t timerId, uint32_t periodMs);
    bool KillTimer(uintptr_t timerId);

    // Routes a command as if the control had sent it (OnCommand, then OK/Cancel defaults).
    void SendCommand(int id, int notification);
    LRESULT SendNotifyToSelf(NotifyHeader& header);

    // --- modal hook -------------------------------------------------------------------------
    // When set, DoModal asks the hook instead of running a modal loop: it gets the created dialog
    // and returns its result. Tests install one so that nothing ever blocks.
    using ModalHook = std::function<int(Dialog&)>;
    static void SetModalHook(ModalHook hook);
    static bool HasModalHook();

    // --- help ---------------------------------------------------------------------------------
    // The program's own help command, which F1 falls back to in a dialog without help of its own
    // (the frame opens its context topic); null: F1 there does nothing.
    using HelpCommand = std::function<void()>;
    static void SetHelpCommand(HelpCommand command);

    // Template id given to CreateFromTemplate (0 when built otherwise).
    int TemplateId() const { return templateId_; }

protected:
    // --- handlers -----------------------------------------------------------------------------
    virtual bool OnInitDialog() { return true; }
    virtual void OnTimer(uintptr_t timerId) { (void)timerId; }
    // True when handled. The default ends the dialog for IDOK/IDCANCEL through OnOK/OnCancel.
    virtual bool OnCommand(int id, int notification);
    // Result of the notification; set *handled false to let the default run (none here).
    virtual LRESULT OnNotify(NotifyHeader& header, bool& handled);
    virtual void OnSize(int width, int height) {
        (void)width;
        (void)height;
    }
    virtual void OnActivate(bool active) { (void)active; }
    virtual void OnShowWindow(bool show) { (void)show; }
    virtual void OnDestroy() {}
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // F1 (the help request): true when answered. The default hands it to the program's help command;
    // dialogs with a Help button answer with that button's topic.
    virtual bool OnHelpInfo();
    // Any other message posted or sent to the window; WM_TIMER goes to OnTimer.
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Enter: the focused push button, else the default button (nothing when it is disabled), else IDOK.
    virtual void HandleEnter();
    virtual void HandleEscape() { SendCommand(IDCANCEL, BN_CLICKED); }
    // The close box: IDCANCEL unless the Cancel button exists and is disabled.
    virtual void HandleClose();

    // Qt plumbing.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    void accept() override { SendCommand(IDOK, BN_CLICKED); }
    void reject() override { HandleClose(); }

private:
    class Target;
    QWidget* MakeControl(ItemKind kind, const char* text, unsigned style, int id, bool templateRun);
    void ConnectControl(int id, QWidget* control);
    void Notify(QObject* control, int code);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    QComboBox* Combo(int id) const;
    QListWidget* List(int id) const;

    std::map<int, QPointer<QWidget>> items_;
    std::unique_ptr<Target> target_;
    QFont dialogFont_;
    bool templateFont_ = false;
    int templateId_ = 0;
    int defId_ = 0;
    bool initialised_ = false;
    bool destroyed_ = false;
    bool ended_ = false;
    int endResult_ = 0;
    int programChange_ = 0;                       // >0 while the layer itself changes a control
    QButtonGroup* templateRadioGroup_ = nullptr;  // the run of template radio buttons being built
};

}  // namespace ui
