/*
 * Puts a Structured Text editor on top of QScintilla, with syntax colouring, bookmarks, a
 * highlighted line, find and replace, and stored settings. QScintilla asks the lexer to style a
 * byte range; styleText widens it to a line start and hands it to Scan, which returns one style
 * per byte and the comment state at line ends, kept as Scintilla line state for the next pass.
 * LoadSettings fills m_integers and applies it to widget and lexer; SaveSettings reads live values
 * back into that map and writes it whole. The dialogs and the settings share the search flags.
 */
#include "plcui/StEditor.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "platform/Registry.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/Dialog.h"

namespace {

// Entries must be in upper case, because WordStyle converts a word to upper case before it looks
// it up here and in the two lists below.
const char* const kKeywords[] = {
    "IF",    "THEN",       "ELSE",  "ELSIF",       "END_IF", "CASE",          "OF",       "END_CASE",  "ARRAY",
    "AT",    "FOR",        "TO",    "BY",          "DO",     "END_FOR",       "WHILE",    "END_WHILE", "REPEAT",
    "UNTIL", "END_REPEAT", "EXIT",  "RETURN",      "RETAIN", "WITH",          "CONSTANT", "FALSE",     "TRUE",
    "SINT",  "INT",        "DINT",  "LINT",        "USINT",  "UINT",          "UDINT",    "ULINT",     "REAL",
    "LREAL", "TIME",       "DATE",  "TIME_OF_DAY", "TOD",    "DATE_AND_TIME", "DT",       "STRING",    "BOOL",
    "BYTE",  "WORD",       "DWORD", "LWORD"};
const char* const kOperatorWords[] = {"NOT", "MOD", "AND", "XOR", "OR"};
const char* const kScopeWords[] = {
    "TYPE",       "STRUCT",  "VAR_INPUT",         "VAR_OUTPUT",   "CONFIGURATION",      "FUNCTION",   "FUNCTION_BLOCK",
    "PROGRAM",    "VAR",     "VAR_IN_OUT",        "VAR_EXTERNAL", "VAR_ACCESS",         "VAR_GLOBAL", "END_TYPE",
    "END_STRUCT", "END_VAR", "END_CONFIGURATION", "END_FUNCTION", "END_FUNCTION_BLOCK", "END_PROGRAM"};

// COLORREF (0x00BBGGRR) and QColor.
uint32_t ToColorRef(const QColor& c) {
    // Red sits in the lowest byte: QColor(0, 0, 255) gives 0x00FF0000 and QColor(163, 21, 21)
    // gives 0x001515A3. Alpha is not carried, so a colour comes back from FromColorRef opaque.
    return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
           (static_cast<uint32_t>(c.blue()) << 16);
}
QColor FromColorRef(uint32_t v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }

struct IntegerKey {
    const char* name;
    int value;
};
// The integer settings and their defaults. Those the editor has no use for are kept as read.
const IntegerKey kIntegerKeys[] = {
    {"ColorSyntax", 0},    {"HSplitter", 1},        {"VSplitter", 1},       {"HScrollbar", 1},
    {"VScrollbar", 1},     {"WholeWord", 0},        {"SmoothScrolling", 0}, {"LineTooltips", 1},
    {"LeftMargin", 1},     {"ColumnSel", 1},        {"DragDrop", 1},        {"CaseSensitive", 0},
    {"PreserveCase", 0},   {"TabExpand", 0},        {"TabSize", 4},         {"NormalizeCase", 0},
    {"SelBounds", 0},      {"HighlightedLine", -1}, {"OvertypeCaret", 1},   {"SearchRegExp", 0},
    {"AutoIndentMode", 2}, {"LineNumbering", 0},    {"LineNumberStart", 0}, {"LineNumberStyle", 10},
};
// Colour keys of the lexer's styles: foreground and background.
struct StyleKey {
    // Names the foreground value; the background is stored under the same name with "Bk" added, so
    // ColorText pairs with ColorTextBk.
    const char* colour;
    const char* fontStyle;
    int style;
};
const StyleKey kStyleKeys[] = {
    {"ColorText", "FontStyleText", CLexerIecSt::kText},
    {"ColorNumber", "FontStyleNumber", CLexerIecSt::kNumber},
    {"ColorKeyword", "FontStyleKeyword", CLexerIecSt::kKeyword},
    {"ColorOperator", "FontStyleOperator", CLexerIecSt::kOperator},
    {"ColorScopeKeyword", "FontStyleScopeKeyword", CLexerIecSt::kScopeKeyword},
    {"ColorComment", "FontStyleComment", CLexerIecSt::kComment},
    {"ColorString", "FontStyleString", CLexerIecSt::kString},
};
constexpr int kFontBold = 1, kFontItalic = 2, kFontUnderline = 4;
constexpr int kDefaultPointSize = 10;
constexpr int kSymbolMarginWidth = 16;
constexpr int kNumberMargin = 0, kSymbolMargin = 1;
// Dialog controls of the find, replace and go-to dialogs.
constexpr int kFindText = 1001, kReplaceText = 1002, kCase = 1003, kWord = 1004, kRegExp = 1005, kReplaceAll = 1006;
constexpr int kLineNumber = 1007;

// The cast is needed because a UTF-8 byte can be a negative char, and passing that to the ctype
// functions is undefined.
bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Styles one text; `inComment` carries a block comment in and out. `lineEnds` gets, for every line
// end, whether a comment is open there.
void Scan(const char* text, size_t size, bool& inComment, std::string& styles, std::vector<bool>* lineEnds) {
    // One style byte per text byte, with plain text as the start value, so characters that no
    // branch below claims need no marking.
    styles.assign(size, static_cast<char>(CLexerIecSt::kText));
    size_t i = 0;
    auto mark = [&](size_t from, size_t to, int style) {
        std::fill(styles.begin() + static_cast<long>(from), styles.begin() + static_cast<long>(to),
                  static_cast<char>(style));
    };
    auto newline = [&](size_t at) {
        if (lineEnds && text[at] == '\n') lineEnds->push_back(inComment);
    };
    while (i < size) {
        const char c = text[i];
        if (inComment) {
            // Line ends passed here are recorded as true, since inComment is cleared only after
            // the closing pair. For "(* a", a line end, then "b *)", the opener covers bytes 0 and
            // 1, the line end at 4 records true, the loop stops at 7, and i becomes 9, so all nine
            // bytes are comment. Without a closing pair i reaches size and inComment stays true
            // for the caller.
            const size_t from = i;
            while (i < size && !(text[i] == '*' && i + 1 < size && text[i + 1] == ')')) newline(i++);
            if (i < size) {
                i += 2;
                inComment = false;
            }
            mark(from, std::min(i, size), CLexerIecSt::kComment);
            continue;
        }
        // Tested before the single operators, since "(" is one of them. Both characters are
        // stepped over together, so in "(*)" the star cannot also serve as the start of a closing
        // pair and the comment stays open.
        if (c == '(' && i + 1 < size && text[i + 1] == '*') {
            inComment = true;
            mark(i, i + 2, CLexerIecSt::kComment);
            i += 2;
            continue;
        }
        if (c == '\'') {
            // A "$" takes the next character with it, so the quote in 'a$'b' does not end the
            // string and all six bytes get the string style. When "$" is the last byte the step is
            // 1, which keeps i within size.
            const size_t from = i++;
            while (i < size && text[i] != '\'' && text[i] != '\n') i += text[i] == '$' && i + 1 < size ? 2 : 1;
            if (i < size && text[i] == '\'') ++i;
            mark(from, std::min(i, size), CLexerIecSt::kString);
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            // The run takes letters, "#" and "." as well, so 16#FF and 2.5 are one number each. A
            // sign ends it: 1E-3 becomes the number 1E, an operator and the number 3.
            const size_t from = i;
            while (i < size && (IsWordChar(text[i]) || text[i] == '#' || text[i] == '.')) ++i;
            mark(from, i, CLexerIecSt::kNumber);
            continue;
        }
        if (IsWordStart(c)) {
            const size_t from = i;
            while (i < size && IsWordChar(text[i])) ++i;
            mark(from, i, CLexerIecSt::WordStyle(std::string(text + from, i - from)));
            continue;
        }
        if (c == ':') {
            // The colon depends on what follows: ":=" is an operator of two bytes, while a lone
            // ":" as in "x : INT" gets the keyword style.
            const bool assign = i + 1 < size && text[i + 1] == '=';
            mark(i, i + (assign ? 2 : 1), assign ? CLexerIecSt::kOperator : CLexerIecSt::kKeyword);
            i += assign ? 2 : 1;
            continue;
        }
        // strchr also matches the terminating zero of its list, so without the second test a zero
        // byte in the text would be styled as an operator.
        if (std::strchr("()*-/+<>=&", c) && c != '\0') {
            mark(i, i + 1, CLexerIecSt::kOperator);
            ++i;
            continue;
        }
        newline(i);
        ++i;
    }
}

// A small modal dialog of the editor laid out in a grid: rows of label and control, then buttons.
class CEditorDialog : public ui::Dialog {
public:
    CEditorDialog(QWidget* parent, const char* caption) : ui::Dialog(parent) {
        setWindowTitle(caption);
        m_grid = new QGridLayout(this);
    }
    void AddRow(const char* label, ui::ItemKind kind, int id) {
        // An empty QGridLayout already reports one row, so the first entry lands in row 1 and
        // later ones follow below it. A check box carries its own label, which leaves column 0
        // empty.
        const int row = m_grid->rowCount();
        const bool check = kind == ui::ItemKind::CheckBox;
        if (!check) m_grid->addWidget(new QLabel(label, this), row, 0);
        m_grid->addWidget(CreateControl(kind, id, check ? label : ""), row, 1);
    }
    void AddButtons(std::initializer_list<std::pair<int, const char*>> buttons) {
        auto* row = new QHBoxLayout;
        row->addStretch();
        bool first = true;
        for (const auto& [id, text] : buttons) {
            row->addWidget(CreateControl(first ? ui::ItemKind::DefPushButton : ui::ItemKind::PushButton, id, text));
            first = false;
        }
        m_grid->addLayout(row, m_grid->rowCount(), 0, 1, 2);
    }
    // Sees each command before the base dialog does; returning true ends the handling there, and
    // false or an unset function passes the command on.
    std::function<bool(int)> onCommand;

protected:
    bool OnCommand(int id, int notification) override {
        if (onCommand && onCommand(id)) return true;
        return ui::Dialog::OnCommand(id, notification);
    }

private:
    QGridLayout* m_grid = nullptr;
};

}  // namespace

// ---- lexer

CLexerIecSt::CLexerIecSt(QObject* parent) : QsciLexerCustom(parent) {
    // Gives every style explicit values, so LoadSettings needs to replace only the stored ones and
    // SaveSettings can read any style back. The virtual calls resolve to this class's own versions
    // during construction.
    for (int style = 0; style < kStyleCount; ++style) {
        setColor(defaultColor(style), style);
        setFont(defaultFont(style), style);
        setPaper(Qt::white, style);
    }
    setDefaultPaper(Qt::white);
}

QString CLexerIecSt::description(int style) const {
    // Indexed by style number, so the order must follow the Style values. QScintilla takes an
    // empty description to mean that the style does not exist.
    static const char* const kNames[] = {"Text", "Keyword", "Operator", "Scope keyword", "Comment", "String", "Number"};
    return style >= 0 && style < kStyleCount ? kNames[style] : QString();
}

QColor CLexerIecSt::defaultColor(int style) const {
    switch (style) {
    case kKeyword: return QColor(0, 0, 255);
    case kOperator: return QColor(128, 0, 0);
    case kScopeKeyword: return QColor(0, 0, 128);
    case kComment: return QColor(0, 128, 0);
    case kString: return QColor(163, 21, 21);
    case kNumber: return QColor(0, 128, 128);
    default: return Qt::black;
    }
}

QFont CLexerIecSt::defaultFont(int style) const {
    QFont font(CStEditor::kDefaultFace, kDefaultPointSize);
    font.setStyleHint(QFont::Monospace);
    font.setBold(style == kScopeKeyword);
    return font;
}

CLexerIecSt::Style CLexerIecSt::WordStyle(const std::string& word) {
    // The sets are built once, on the first call. Lookup ignores the case typed: "end_if" is a
    // keyword, "Mod" an operator, and a word in none of the sets is plain text.
    static const auto sets = [] {
        std::array<std::set<std::string>, 3> s;
        s[0].insert(std::begin(kKeywords), std::end(kKeywords));
        s[1].insert(std::begin(kOperatorWords), std::end(kOperatorWords));
        s[2].insert(std::begin(kScopeWords), std::end(kScopeWords));
        return s;
    }();
    std::string upper = word;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (sets[0].count(upper)) return kKeyword;
    if (sets[1].count(upper)) return kOperator;
    if (sets[2].count(upper)) return kScopeKeyword;
    return kText;
}

std::string CLexerIecSt::StyleBytes(const std::string& text, bool inComment) {
    std::string styles;
    // Runs the same scan as the editor, but on a plain string. inComment is a local copy, so the
    // state at the end of the text is dropped.
    Scan(text.data(), text.size(), inComment, styles, nullptr);
    return styles;
}

void CLexerIecSt::styleText(int start, int end) {
    QsciScintilla* ed = editor();
    if (!ed || end <= start) return;
    // From the start of the line, with the comment state its previous line ended in.
    const long firstLine = ed->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, static_cast<unsigned long>(start));
    // A comment state is stored per line end, so a line start is the only place where the scan can
    // begin with a known state.
    start =
        static_cast<int>(ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, static_cast<unsigned long>(firstLine)));
    bool inComment = firstLine > 0 &&
                     ed->SendScintilla(QsciScintilla::SCI_GETLINESTATE, static_cast<unsigned long>(firstLine - 1)) != 0;
    // The extra byte holds the terminating zero that SCI_GETTEXTRANGE writes after the text; Scan
    // is given the size without it.
    std::vector<char> text(static_cast<size_t>(end - start) + 1, '\0');
    ed->SendScintilla(QsciScintilla::SCI_GETTEXTRANGE, start, end, text.data());
    std::string styles;
    std::vector<bool> lineEnds;
    Scan(text.data(), static_cast<size_t>(end - start), inComment, styles, &lineEnds);
    startStyling(start);
    size_t i = 0;
    // Neighbouring bytes of one style are sent as a single run, and together the runs cover
    // exactly the bytes from start to end.
    while (i < styles.size()) {
        size_t j = i;
        while (j < styles.size() && styles[j] == styles[i]) ++j;
        setStyling(static_cast<int>(j - i), styles[i]);
        i = j;
    }
    bool changed = false;
    for (size_t k = 0; k < lineEnds.size(); ++k) {
        const unsigned long line = static_cast<unsigned long>(firstLine) + k;
        const long state = lineEnds[k] ? 1 : 0;
        // The comparison must come before the write, after which both sides would be equal. The
        // value left after the loop is that of the last line end, whose state the following text
        // starts from; the earlier lines were already followed up in this scan.
        changed = ed->SendScintilla(QsciScintilla::SCI_GETLINESTATE, line) != state;
        ed->SendScintilla(QsciScintilla::SCI_SETLINESTATE, line, state);
    }
    // A comment opened or closed here reaches the lines below.
    if (changed) {
        // When the range reached the end of the document there is nothing below to restyle, which
        // also ends the chain of repeated passes. Otherwise -1 asks for everything to the end, and
        // that pass starts from the line states just written.
        const long length = ed->SendScintilla(QsciScintilla::SCI_GETLENGTH);
        if (end < length) {
            const long endLine =
                ed->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, static_cast<unsigned long>(end));
            ed->SendScintilla(
                QsciScintilla::SCI_COLOURISE,
                ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, static_cast<unsigned long>(endLine)), -1L);
        }
    }
}

// ---- editor

CStEditor::CStEditor(QWidget* parent) : QsciScintilla(parent) {
    // The editor is the lexer's parent and so deletes it, since setLexer takes no ownership. The
    // settings methods use m_lexer without a null check.
    m_lexer = new CLexerIecSt(this);
    setLexer(m_lexer);
    setUtf8(true);
    markerDefine(QsciScintilla::RightTriangle, kBookmarkMarker);
    setMarkerBackgroundColor(QColor(0, 0, 255), kBookmarkMarker);
    markerDefine(QsciScintilla::Background, kHighlightMarker);
    setMarkerBackgroundColor(QColor(255, 255, 160), kHighlightMarker);
    setMarginType(kSymbolMargin, QsciScintilla::SymbolMargin);
    setMarginWidth(kSymbolMargin, kSymbolMarginWidth);
    // The mask admits only bookmarks to the symbol margin. The highlight marker is left out, so
    // Scintilla shows it as the background of the whole line.
    setMarginMarkerMask(kSymbolMargin, 1 << kBookmarkMarker);
    setMarginSensitivity(kSymbolMargin, true);
    setMarginType(kNumberMargin, QsciScintilla::NumberMargin);
    setMarginWidth(kNumberMargin, 0);
    // Starting from the defaults means that SaveSettings writes a full set of values even if
    // LoadSettings was never called.
    for (const IntegerKey& key : kIntegerKeys) m_integers[key.name] = key.value;
    setTabWidth(4);
    setAutoIndent(true);
    // The horizontal scroll bar follows the longest line rather than a fixed width.
    SendScintilla(SCI_SETSCROLLWIDTH, 1UL);
    SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1UL);
    // Ctrl+Y is redo; the page's own commands take Ctrl+F, Ctrl+A and Ctrl+Shift+F2.
    QsciCommandSet* keys = standardCommands();
    if (QsciCommand* redo = keys->find(QsciCommand::Redo)) redo->setKey((Qt::CTRL | Qt::Key_Y).toCombined());
    if (QsciCommand* find = keys->boundTo((Qt::CTRL | Qt::Key_F).toCombined())) find->setKey(0);
    // A click in the sensitive margin toggles the bookmark of the clicked line, whereas
    // ToggleBookmark works on the caret's line.
    connect(this, &QsciScintilla::marginClicked, this, [this](int, int line, Qt::KeyboardModifiers) {
        if (markersAtLine(line) & (1 << kBookmarkMarker))
            markerDelete(line, kBookmarkMarker);
        else
            markerAdd(line, kBookmarkMarker);
    });
}

void CStEditor::LoadSettings(platform::Registry& hive, const std::string& key) {
    const std::string section = key + "\\" + kSettingsSection;
    // A value missing from the section goes back to its default, so a second load does not keep
    // table settings from the first.
    for (const IntegerKey& k : kIntegerKeys) {
        const auto v = hive.getInteger(section, k.name);
        m_integers[k.name] = v ? static_cast<int>(*v) : k.value;
    }
    // Every other integer that a save wrote (colours, splitter positions, font fields) is kept too.
    for (const std::string& name : hive.valueNames(section))
        if (const auto v = hive.getInteger(section, name)) m_integers[name] = static_cast<int>(*v);
    setTabWidth(std::max(1, m_integers["TabSize"]));
    setIndentationsUseTabs(m_integers["TabExpand"] == 0);
    setAutoIndent(m_integers["AutoIndentMode"] != 0);
    SendScintilla(SCI_SETHSCROLLBAR, static_cast<unsigned long>(m_integers["HScrollbar"] != 0));
    SendScintilla(SCI_SETVSCROLLBAR, static_cast<unsigned long>(m_integers["VScrollbar"] != 0));
    setMarginWidth(kSymbolMargin, m_integers["LeftMargin"] ? kSymbolMarginWidth : 0);
    setMarginLineNumbers(kNumberMargin, m_integers["LineNumbering"] != 0);
    setMarginWidth(kNumberMargin, m_integers["LineNumbering"] ? QString("00000") : QString());
    m_findCase = m_integers["CaseSensitive"] != 0;
    m_findWord = m_integers["WholeWord"] != 0;
    m_findRegExp = m_integers["SearchRegExp"] != 0;
    // The face is read only when stored; the font fields then give its size and style.
    const auto face = hive.getString(section, "lfFaceName");
    m_faceName = face && !face->empty() ? *face : kDefaultFace;
    int pointSize = kDefaultPointSize;
    // The height may be negative, as LOGFONT allows, so its absolute value is taken as the point
    // size with a floor of 4: -13 gives 13 and 2 gives 4. Without a stored face the default size
    // stays.
    if (face && m_integers.count("lfHeight")) pointSize = std::max(4, std::abs(m_integers["lfHeight"]));
    for (const StyleKey& s : kStyleKeys) {
        if (m_integers.count(s.colour))
            m_lexer->setColor(FromColorRef(static_cast<uint32_t>(m_integers[s.colour])), s.style);
        const std::string bk = std::string(s.colour) + "Bk";
        if (m_integers.count(bk)) m_lexer->setPaper(FromColorRef(static_cast<uint32_t>(m_integers[bk])), s.style);
        QFont font(QString::fromStdString(m_faceName), pointSize);
        font.setStyleHint(QFont::Monospace);
        // With no stored font style, scope keywords are bold and the rest plain, the same rule as
        // in defaultFont.
        const int fs = m_integers.count(s.fontStyle) ? m_integers[s.fontStyle]
                                                     : (s.style == CLexerIecSt::kScopeKeyword ? kFontBold : 0);
        font.setBold(fs & kFontBold);
        font.setItalic(fs & kFontItalic);
        font.setUnderline(fs & kFontUnderline);
        m_lexer->setFont(font, s.style);
    }
    // HighlightLine rejects a line past the end of the current text, so the document must be
    // loaded before the settings for a stored line to show. It also moves the caret there.
    const int highlighted = m_integers["HighlightedLine"];
    HighlightLine(highlighted > 0 ? highlighted : 0);
    // Forced on after loading, as the page always wants them.
    m_integers["ColorSyntax"] = 1;
    m_integers["SelBounds"] = 1;
    m_integers["NormalizeCase"] = 1;
    recolor();
}

void CStEditor::SaveSettings(platform::Registry& hive, const std::string& key) {
    const std::string section = key + "\\" + kSettingsSection;
    // From here on the live state of the editor and lexer replaces the loaded values; entries not
    // touched, such as the splitter positions, are written back as they were read.
    m_integers["TabSize"] = tabWidth();
    m_integers["TabExpand"] = indentationsUseTabs() ? 0 : 1;
    // Keeps the stored mode while auto-indent is on: 2 stays 2, and 0 becomes 1. With auto-indent
    // off it is 0.
    m_integers["AutoIndentMode"] = autoIndent() ? std::max(1, m_integers["AutoIndentMode"]) : 0;
    m_integers["LeftMargin"] = marginWidth(kSymbolMargin) > 0;
    m_integers["LineNumbering"] = marginLineNumbers(kNumberMargin) ? 1 : 0;
    m_integers["CaseSensitive"] = m_findCase;
    m_integers["WholeWord"] = m_findWord;
    m_integers["SearchRegExp"] = m_findRegExp;
    m_integers["HighlightedLine"] = m_highlighted > 0 ? m_highlighted : -1;
    const QFont textFont = m_lexer->font(CLexerIecSt::kText);
    m_integers["lfHeight"] = textFont.pointSize();
    m_integers["lfItalic"] = textFont.italic();
    m_integers["lfUnderline"] = textFont.underline();
    m_integers["lfStrikeOut"] = textFont.strikeOut();
    for (const StyleKey& s : kStyleKeys) {
        m_integers[s.colour] = static_cast<int>(ToColorRef(m_lexer->color(s.style)));
        m_integers[std::string(s.colour) + "Bk"] = static_cast<int>(ToColorRef(m_lexer->paper(s.style)));
        const QFont f = m_lexer->font(s.style);
        m_integers[s.fontStyle] =
            (f.bold() ? kFontBold : 0) | (f.italic() ? kFontItalic : 0) | (f.underline() ? kFontUnderline : 0);
    }
    // The cast turns the -1 of an unset highlighted line into 0xFFFFFFFF, and the cast to int in
    // LoadSettings turns it back.
    for (const auto& [name, value] : m_integers) hive.setInteger(section, name, static_cast<uint32_t>(value));
    hive.setString(section, "lfFaceName", m_lexer->font(CLexerIecSt::kText).family().toStdString());
    hive.save();
}

void CStEditor::HighlightLine(int line) {
    // The old marker and m_highlighted are cleared before the range check, so 0 or a line out of
    // range removes the highlight and leaves the caret alone. Lines count from 1 here, but from 0
    // in QScintilla.
    markerDeleteAll(kHighlightMarker);
    m_highlighted = 0;
    if (line < 1 || line > lines()) return;
    m_highlighted = line;
    markerAdd(line - 1, kHighlightMarker);
    setCursorPosition(line - 1, 0);
    ensureLineVisible(line - 1);
}

bool CStEditor::HasBookmark(int line) const {
    // The result of markersAtLine is a bit mask, so the highlight marker on the same line does not
    // count. The line is counted from 0, unlike in HighlightLine.
    return (const_cast<CStEditor*>(this)->markersAtLine(line) & (1 << kBookmarkMarker)) != 0;
}

void CStEditor::ToggleBookmark() {
    int line = 0, index = 0;
    getCursorPosition(&line, &index);
    if (HasBookmark(line))
        markerDelete(line, kBookmarkMarker);
    else
        markerAdd(line, kBookmarkMarker);
}

void CStEditor::GoToMarker(int from, bool forward, bool wrap) {
    const unsigned mask = 1u << kBookmarkMarker;
    // The search includes the line `from` itself. If it finds nothing and wrap is set, it runs
    // once more from the far end of the document; with no bookmark at all the caret stays put.
    int line = forward ? markerFindNext(from, mask) : markerFindPrevious(from, mask);
    if (line < 0 && wrap) line = forward ? markerFindNext(0, mask) : markerFindPrevious(lines() - 1, mask);
    if (line < 0) return;
    setCursorPosition(line, 0);
    ensureLineVisible(line);
}

void CStEditor::NextBookmark() {
    int line = 0, index = 0;
    getCursorPosition(&line, &index);
    GoToMarker(line + 1, true, true);
}

void CStEditor::PreviousBookmark() {
    int line = 0, index = 0;
    getCursorPosition(&line, &index);
    GoToMarker(line - 1, false, true);
}

void CStEditor::FirstBookmark() { GoToMarker(0, true, false); }
void CStEditor::LastBookmark() { GoToMarker(lines() - 1, false, false); }
void CStEditor::ClearAllBookmarks() { markerDeleteAll(kBookmarkMarker); }

bool CStEditor::FindNext(const QString& text, bool caseSensitive, bool wholeWord, bool regExp) {
    if (text.isEmpty()) return false;
    // Searches forward from the caret and wraps at the end. A match is left selected, with the
    // caret moved to it.
    return findFirst(text, regExp, caseSensitive, wholeWord, true, true);
}

int CStEditor::ReplaceAll(const QString& text, const QString& with, bool caseSensitive, bool wholeWord, bool regExp) {
    if (text.isEmpty()) return 0;
    int count = 0;
    // Groups the replacements so that one undo takes them all back; endUndoAction must be reached
    // on every path, also when nothing matches.
    beginUndoAction();
    // From the top, not wrapping: every match once, replacements never searched again.
    if (findFirst(text, regExp, caseSensitive, wholeWord, false, true, 0, 0)) {
        // findNext continues the search begun by findFirst, so no other search may start inside
        // the loop. Replacing "a" with "aa" in "aba" gives "aabaa" and a count of 2.
        do {
            replace(with);
            ++count;
        } while (findNext());
    }
    endUndoAction();
    return count;
}

void CStEditor::FindDialog() {
    CEditorDialog dialog(this, "Find");
    dialog.AddRow("Find what:", ui::ItemKind::Edit, kFindText);
    dialog.AddRow("Match case", ui::ItemKind::CheckBox, kCase);
    dialog.AddRow("Match whole word only", ui::ItemKind::CheckBox, kWord);
    dialog.AddRow("Regular expression", ui::ItemKind::CheckBox, kRegExp);
    dialog.AddButtons({{ui::IDOK, "Find Next"}, {ui::IDCANCEL, "Cancel"}});
    // Selected text takes precedence over the last search text as the starting value.
    dialog.SetItemText(kFindText, hasSelectedText() ? selectedText().toStdString() : m_lastFind.toStdString());
    dialog.CheckItem(kCase, m_findCase);
    dialog.CheckItem(kWord, m_findWord);
    dialog.CheckItem(kRegExp, m_findRegExp);
    if (dialog.DoModal() != ui::IDOK) return;
    // Cancel has already returned, so only a confirmed dialog changes the remembered text and
    // flags. They are kept even if the search then finds nothing.
    m_lastFind = QString::fromStdString(dialog.GetItemText(kFindText));
    m_findCase = dialog.IsItemChecked(kCase);
    m_findWord = dialog.IsItemChecked(kWord);
    m_findRegExp = dialog.IsItemChecked(kRegExp);
    if (!FindNext(m_lastFind, m_findCase, m_findWord, m_findRegExp))
        platform::messageBox(strprintf("Cannot find '%s'.", m_lastFind.toStdString().c_str()), "Find",
                             platform::MB_OK | platform::MB_ICONINFORMATION);
    viewport()->update();
}

void CStEditor::ReplaceDialog() {
    CEditorDialog dialog(this, "Replace");
    dialog.AddRow("Find what:", ui::ItemKind::Edit, kFindText);
    dialog.AddRow("Replace with:", ui::ItemKind::Edit, kReplaceText);
    dialog.AddRow("Match case", ui::ItemKind::CheckBox, kCase);
    dialog.AddRow("Match whole word only", ui::ItemKind::CheckBox, kWord);
    dialog.AddRow("Regular expression", ui::ItemKind::CheckBox, kRegExp);
    dialog.AddButtons({{ui::IDOK, "Replace"}, {kReplaceAll, "Replace All"}, {ui::IDCANCEL, "Cancel"}});
    dialog.SetItemText(kFindText, hasSelectedText() ? selectedText().toStdString() : m_lastFind.toStdString());
    dialog.SetItemText(kReplaceText, m_lastReplace.toStdString());
    dialog.CheckItem(kCase, m_findCase);
    dialog.CheckItem(kWord, m_findWord);
    dialog.CheckItem(kRegExp, m_findRegExp);
    dialog.onCommand = [&dialog](int id) {
        if (id != kReplaceAll) return false;
        // Closing with the button's own id lets the result of DoModal tell Replace All from
        // Replace; other ids return false and get the base handling.
        dialog.EndDialog(kReplaceAll);
        return true;
    };
    const int result = dialog.DoModal();
    if (result != ui::IDOK && result != kReplaceAll) return;
    m_lastFind = QString::fromStdString(dialog.GetItemText(kFindText));
    m_lastReplace = QString::fromStdString(dialog.GetItemText(kReplaceText));
    m_findCase = dialog.IsItemChecked(kCase);
    m_findWord = dialog.IsItemChecked(kWord);
    m_findRegExp = dialog.IsItemChecked(kRegExp);
    if (result == kReplaceAll) {
        ReplaceAll(m_lastFind, m_lastReplace, m_findCase, m_findWord, m_findRegExp);
    } else if (hasSelectedText() &&
               selectedText().compare(m_lastFind, m_findCase ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0) {
        replace(m_lastReplace);
        FindNext(m_lastFind, m_findCase, m_findWord, m_findRegExp);
    } else if (FindNext(m_lastFind, m_findCase, m_findWord, m_findRegExp)) {
        replace(m_lastReplace);
    }
    viewport()->update();
}

void CStEditor::GoToDialog() {
    CEditorDialog dialog(this, "Go To Line");
    dialog.AddRow(strprintf("Line number (1 - %d):", lines()).c_str(), ui::ItemKind::Edit, kLineNumber);
    dialog.AddButtons({{ui::IDOK, "OK"}, {ui::IDCANCEL, "Cancel"}});
    int line = 0, index = 0;
    getCursorPosition(&line, &index);
    // The dialog counts lines from 1 and the editor from 0, hence the + 1 here and the - 1 on the
    // way back.
    dialog.SetItemInt(kLineNumber, line + 1);
    if (dialog.DoModal() != ui::IDOK) return;
    const int target = dialog.GetItemInt(kLineNumber);
    // A number outside the document closes the dialog without moving the caret.
    if (target < 1 || target > lines()) return;
    setCursorPosition(target - 1, 0);
    ensureLineVisible(target - 1);
    setFocus();
}
