#pragma once
// The Structured Text editor of the program page: a QScintilla editor with the "IEC_1131_3_ST"
// lexer, bookmarks, a highlighted line, its own find, replace and go-to dialogs, and settings kept in
// the user hive (values the editor cannot use are kept as they were read, so they survive a save).
#include <Qsci/qscilexercustom.h>
#include <Qsci/qsciscintilla.h>

#include <map>
#include <string>

namespace platform {
class Registry;
}

class CLexerIecSt : public QsciLexerCustom {
    Q_OBJECT
public:
    enum Style { kText = 0, kKeyword, kOperator, kScopeKeyword, kComment, kString, kNumber, kStyleCount };

    explicit CLexerIecSt(QObject* parent = nullptr);
    const char* language() const override { return "IEC_1131_3_ST"; }
    QString description(int style) const override;
    void styleText(int start, int end) override;
    QColor defaultColor(int style) const override;
    QFont defaultFont(int style) const override;

    // The class of a word (any case): keyword, operator word, scope keyword or plain text.
    static Style WordStyle(const std::string& word);
    // The styles of a text started outside a comment and a string, one per byte: what styleText sets.
    static std::string StyleBytes(const std::string& text, bool inComment = false);
};

class CStEditor : public QsciScintilla {
    Q_OBJECT
public:
    static constexpr int kBookmarkMarker = 1;
    static constexpr int kHighlightMarker = 2;
    // The section below the application's key of the user hive.
    static constexpr const char* kSettingsSection = "CodeMax\\Programs";
    static constexpr const char* kDefaultFace = "Liberation Mono";

    explicit CStEditor(QWidget* parent = nullptr);

    CLexerIecSt* Lexer() const { return m_lexer; }

    // Settings of the section below `key`; a missing value takes its default.
    void LoadSettings(platform::Registry& hive, const std::string& key);
    void SaveSettings(platform::Registry& hive, const std::string& key);

    // The line (from 1) shown highlighted with the caret at its start; 0 clears.
    void HighlightLine(int line);
    int HighlightedLine() const { return m_highlighted; }

    void ToggleBookmark();
    void NextBookmark();
    void PreviousBookmark();
    void FirstBookmark();
    void LastBookmark();
    void ClearAllBookmarks();
    bool HasBookmark(int line) const;  // line from 0

    // The editor's own dialogs; tests drive them through the modal hook.
    void FindDialog();
    void ReplaceDialog();
    void GoToDialog();
    // What the dialogs run: the next match from the caret (wrapping); false when none.
    bool FindNext(const QString& text, bool caseSensitive, bool wholeWord, bool regExp);
    int ReplaceAll(const QString& text, const QString& with, bool caseSensitive, bool wholeWord, bool regExp);

    const std::map<std::string, int>& StoredIntegers() const { return m_integers; }

private:
    void GoToMarker(int from, bool forward, bool wrap);

    CLexerIecSt* m_lexer = nullptr;
    int m_highlighted = 0;
    std::map<std::string, int> m_integers;  // as read, so keys the editor does not use survive
    std::string m_faceName;
    QString m_lastFind, m_lastReplace;
    bool m_findCase = false, m_findWord = false, m_findRegExp = false;
};
