/*
 * Builds, stores and prints the compiler's errors and warnings. Each reporting method joins
 * numbered fragments from Messages.def with names and figures, then ends in AtLocation,
 * AtLineColumn or NoPosition, which differ in where the file and position come from. These fill a
 * CError and pass it to Record, which puts it in the error or the warning list and prints it. The
 * driver decides from the error count whether output is written, so the choice between error and
 * warning matters beyond the wording.
 */
#include "compiler/ErrorHandler.h"

#include "compiler/Node.h"
#include "compiler/Tokens.h"
#include "platform/BuildVersion.h"
#include "platform/StrPrintf.h"

namespace {
struct Entry {
    int number;
    const char* text;
};
// Messages.def is included with MSG defined so that each of its entries becomes one row. The
// numbers need not be in order, as Msg searches by number.
const Entry kMessages[] = {
#define MSG(n, text) {n, text},
#include "compiler/Messages.def"
#undef MSG
};
// Compared literally at the start of a text; it is never used as a format itself.
const std::string kPositionMark = "(%d,%d)";

std::string Word(int op) { return quillet::OperatorWord(op); }
}  // namespace

// Linear search; the first row with the number wins. An unknown number gives an empty string, not
// null, so callers can join or format the result unchecked. The pointer refers to static text and
// must not be freed.
const char* Msg(int n) {
    for (const Entry& e : kMessages)
        if (e.number == n) return e.text;
    return "";
}

std::string CError::Format() const {
    // Line and column both negative mean that there is no position; 0 still counts as one.
    if (firstLine < 0 && firstColumn < 0) return file + " " + text;
    std::string t = text;
    if (t.compare(0, kPositionMark.size(), kPositionMark) == 0)
        t.replace(0, kPositionMark.size(), strprintf("(%d,%d)", firstLine, firstColumn));
    return file + t;
}

// Record puts each entry in exactly one list, so each is deleted once.
CErrorHandler::~CErrorHandler() {
    for (CError* e : m_errors) delete e;
    for (CError* e : m_warnings) delete e;
}

// A capture string takes precedence over the stream. With neither set the text is dropped, though
// Record has already stored the entry.
void CErrorHandler::Print(const std::string& text) {
    if (m_capture)
        *m_capture += text;
    else if (m_out)
        std::fwrite(text.data(), 1, text.size(), m_out);
}

// Takes ownership of e. The warning flag must be set before the call, because it selects the list.
void CErrorHandler::Record(CError* e) {
    (e->warning ? m_warnings : m_errors).push_back(e);
    Print(e->Format() + "\n");
}

// For positions that come from the syntax tree or parser. The file is taken from the location, not
// from m_currentFile, so the message names the right source even when another one is being read.
void CErrorHandler::AtLocation(const SourceLocation& l, bool warning, std::string text) {
    auto* e = new CError();
    e->firstLine = l.first_line;
    e->firstColumn = l.first_column;
    e->lastLine = l.last_line;
    e->lastColumn = l.last_column;
    // A std::string must not be built from a null pointer, so a location without a file gives an
    // empty name.
    e->file = l.file ? l.file : "";
    e->text = std::move(text);
    e->warning = warning;
    Record(e);
}

// For callers that know only a line and a column. The file is the current one, and the end of the
// range keeps its defaults.
void CErrorHandler::AtLineColumn(int line, int column, bool warning, std::string text) {
    auto* e = new CError();
    e->firstLine = line;
    e->firstColumn = column;
    e->file = m_currentFile;
    e->text = std::move(text);
    e->warning = warning;
    Record(e);
}

// Leaves line and column at their defaults. The fatal flag is only stored here; stopping is up to
// the caller.
void CErrorHandler::NoPosition(bool warning, std::string text, bool fatal) {
    auto* e = new CError();
    e->file = m_currentFile;
    e->text = std::move(text);
    e->warning = warning;
    e->fatal = fatal;
    Record(e);
}

// 50 errors are still accepted; from 51 on this returns true. The closing message is itself
// recorded as an error, so each further call adds another one, and a caller should stop at the
// first true.
bool CErrorHandler::FatalTooManyErrors() {
    if (GetErrorCount() <= 50) return false;
    NoPosition(false, std::string(Msg(1)) + Msg(15), true);
    return true;
}

// Used for problems outside the source text, such as the driver's trouble with a library file.
void CErrorHandler::ErrorText(const std::string& text) { NoPosition(false, Msg(1) + text); }
void CErrorHandler::ErrorAt(const std::string& text, int line, int column) {
    AtLineColumn(line, column, false, Msg(10) + text);
}

// Defines a method whose message is one fixed fragment behind the error prefix. The std::string is
// needed because two character pointers cannot be added.
#define SIMPLE_ERROR(name, n) \
    void CErrorHandler::name(const SourceLocation& l) { AtLocation(l, false, std::string(Msg(10)) + Msg(n)); }
// Same pattern with the warning prefix and the flag set, so the entry stays out of the error list.
#define SIMPLE_WARNING(name, n) \
    void CErrorHandler::name(const SourceLocation& l) { AtLocation(l, true, std::string(Msg(6)) + Msg(n)); }
// To add a fixed message, put its text in Messages.def, declare the method in the class and add a
// line here with the same number.
SIMPLE_ERROR(ErrInitAnyVariable, 61)
SIMPLE_ERROR(ErrArraySizeUnknown, 54)
SIMPLE_ERROR(ErrIndexNotInteger, 51)
SIMPLE_ERROR(ErrCaseSelectorType, 72)
SIMPLE_ERROR(ErrCastInVarBlock, 32)
SIMPLE_ERROR(ErrAssignConstant, 33)
SIMPLE_ERROR(ErrInvalidAlignment, 77)
SIMPLE_ERROR(ErrInvalidDimension, 76)
SIMPLE_ERROR(ErrDirectParameter, 73)
SIMPLE_ERROR(ErrInvalidAddress, 75)
SIMPLE_ERROR(ErrAddressOutOfMemory, 74)
SIMPLE_ERROR(ErrExitOutsideLoop, 69)
SIMPLE_ERROR(ErrFbCallWithoutInOut, 104)
SIMPLE_ERROR(ErrAssignFbInstance, 88)
SIMPLE_WARNING(WarnForNeverRepeats, 71)
SIMPLE_ERROR(ErrOutputConstant, 90)
SIMPLE_WARNING(WarnActualInitialized, 85)
SIMPLE_ERROR(ErrOutputImmediate, 68)
SIMPLE_ERROR(ErrCallInDeclaration, 79)
SIMPLE_ERROR(ErrOverloadUndecidable, 60)
SIMPLE_ERROR(ErrReturnStructArray, 118)
SIMPLE_ERROR(ErrNoReturnValue, 20)
SIMPLE_ERROR(ErrConditionNotBool, 40)
SIMPLE_ERROR(ErrFbInOutAccess, 101)
SIMPLE_ERROR(ErrInOutNeedsLValue, 102)
SIMPLE_ERROR(ErrIndexOutOfRange, 50)
SIMPLE_ERROR(ErrNeedsInteger, 70)
SIMPLE_ERROR(ErrProgramNotSupported, 78)
SIMPLE_ERROR(ErrBitTypeExpected, 117)
SIMPLE_WARNING(WarnQuotientCast, 39)
SIMPLE_ERROR(ErrFbPrivateAccess, 124)
SIMPLE_ERROR(ErrProgramParameters, 65)
SIMPLE_ERROR(ErrStringSizeUnknown, 38)
SIMPLE_ERROR(ErrInvalidStringAssign, 59)
SIMPLE_ERROR(ErrNegativeDimension, 37)
SIMPLE_ERROR(ErrAnyOutsideParameters, 84)
SIMPLE_WARNING(WarnUnreachable, 28)
SIMPLE_WARNING(WarnUselessAssignment, 105)
SIMPLE_ERROR(ErrConstantOverflow, 125)
SIMPLE_ERROR(ErrConstantNotInteger, 126)
#undef SIMPLE_ERROR
#undef SIMPLE_WARNING

namespace {
// Shared by the error and the warning below, so both read alike. The found size comes first, then
// the required one.
std::string SizeText(int found, int required) {
    return std::string(Msg(103)) + Msg(29) + strprintf("%d ", found) + Msg(116) + " " + Msg(30) +
           strprintf("%d ", required) + Msg(116);
}
}  // namespace

void CErrorHandler::ErrArraySizeMismatch(const SourceLocation& l, int found, int required) {
    AtLocation(l, false, Msg(10) + SizeText(found, required));
}
// Same text as the error version, but the run can still succeed and write its output.
void CErrorHandler::WarnArraySizeMismatch(const SourceLocation& l, int found, int required) {
    AtLocation(l, true, Msg(6) + SizeText(found, required));
}
// The range is formatted here, inside the text. Format replaces only a mark at the very start, so
// the two pairs do not mix: a range from 1 to 5 prints "(1,5)".
void CErrorHandler::ErrCaseRangeUsed(const SourceLocation& l, int low, int high) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(82) + strprintf("(%d,%d)", low, high) + Msg(83));
}
void CErrorHandler::ErrCaseValueUsed(const SourceLocation& l, int value) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(81) + strprintf("%d", value) + Msg(83));
}
// A null foundType is allowed and leaves out the part about the found type.
void CErrorHandler::ErrCastArgument(const SourceLocation& l, const char* foundType, const std::string& required) {
    std::string text = std::string(Msg(2)) + Msg(29) + Msg(31);
    if (foundType) text += std::string(Msg(29)) + foundType + " ";
    AtLocation(l, false, text + Msg(30) + required);
}
void CErrorHandler::ErrDivisionByZero(const SourceLocation& l) {
    // Reports one column past the start of the location: column 7 is shown as 8. Going through
    // AtLineColumn also means that the current file is named, not the file of the location.
    AtLineColumn(l.first_line, l.first_column + 1, false, std::string(Msg(10)) + Msg(27));
}
void CErrorHandler::WarnElementInitialized(const SourceLocation& l, const std::string& element) {
    AtLocation(l, true, std::string(Msg(6)) + Msg(95) + element + " " + Msg(96));
}
void CErrorHandler::ErrFunctionNotDeclared(const SourceLocation& l, const std::string& function) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(46) + function + " " + Msg(45));
}
// Gives a message of two lines: the mismatch at the call, then where the called POU is declared. A
// null foundType is left out.
void CErrorHandler::ErrParameterMismatch(const SourceLocation& l, int position, const char* foundType,
                                         const std::string& formalType, const std::string& pouName, int pouLine,
                                         int pouColumn, const std::string& pouFile) {
    std::string text = std::string(Msg(10)) + Msg(23) + " " + strprintf("%d", position) + " " + Msg(24);
    if (foundType) text += std::string(Msg(29)) + foundType + " ";
    // The declaration's position is filled in at once through fragment 25, while the call's
    // position is left for Format.
    text += std::string(Msg(30)) + formalType + " \n" + Msg(26) + pouName + " " +
            strprintf(Msg(25), pouLine, pouColumn) + pouFile;
    AtLocation(l, false, text);
}
void CErrorHandler::ErrParameterCount(const SourceLocation& l, int count) {
    // Fragment 22 is used for counts above 1; 0 and 1 both take fragment 23.
    AtLocation(l, false,
               std::string(Msg(10)) + Msg(21) + " " + strprintf("%d", count) + " " + Msg(count > 1 ? 22 : 23));
}
void CErrorHandler::ErrOperatorMismatch(const SourceLocation& l, int op) { AtLocation(l, false, Msg(8) + Word(op)); }
void CErrorHandler::ErrGlobalOverflow(int excess) {
    NoPosition(false, std::string(Msg(1)) + Msg(113) + Msg(115) + strprintf(",%d ", excess) + Msg(116));
}
void CErrorHandler::ErrRetainOverflow(int excess) {
    NoPosition(false, std::string(Msg(1)) + Msg(114) + Msg(115) + strprintf(",%d ", excess) + Msg(116));
}
void CErrorHandler::ErrCannotAssignValue(const SourceLocation& l, const std::string& type) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(19) + Msg(18) + type);
}
void CErrorHandler::ErrLocalInFbCall(const SourceLocation& l, const std::string& variable) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(99) + variable + " " + Msg(100));
}
void CErrorHandler::ErrMemberAssigned(const SourceLocation& l, const std::string& member) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(53) + " " + member + " " + Msg(94));
}
void CErrorHandler::ErrMemberDeclared(const SourceLocation& l, const std::string& member) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(53) + " " + member + " " + Msg(44));
}
void CErrorHandler::ErrTypeMismatch(const SourceLocation& l, const std::string& a, const std::string& b) {
    // Fragment 3 must hold exactly two string conversions, as ErrOperatorTypes uses it with the
    // same two arguments. The prefix is joined outside strprintf, because a position mark in it
    // would consume the arguments.
    AtLocation(l, false, Msg(2) + strprintf(Msg(3), a.c_str(), b.c_str()));
}
void CErrorHandler::ErrProgramRequired(const std::string& program) {
    NoPosition(false, Msg(1) + strprintf(Msg(106), program.c_str()));
}
// The node supplies both name and location; the overload below serves callers that have no node
// and gives the same text.
void CErrorHandler::ErrNotAnArray(const CNode& n) { AtLocation(n.loc, false, Msg(10) + n.name + " " + Msg(52)); }
void CErrorHandler::ErrNotAnArray(const SourceLocation& l, const std::string& name) {
    AtLocation(l, false, Msg(10) + name + " " + Msg(52));
}
void CErrorHandler::ErrNotStruct(const SourceLocation& l, const std::string& name) {
    AtLocation(l, false, Msg(10) + name + " " + Msg(42));
}
void CErrorHandler::ErrNotFunctionBlock(const SourceLocation& l, const std::string& variable) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(43) + variable + " " + Msg(89));
}
void CErrorHandler::ErrNotStruct(const CNode& n) { AtLocation(n.loc, false, Msg(10) + n.name + " " + Msg(42)); }
void CErrorHandler::ErrNotMember(const CNode& n, const std::string& structType) {
    AtLocation(n.loc, false, Msg(10) + n.name + " " + Msg(41) + structType);
}
void CErrorHandler::ErrOperatorTypes(const SourceLocation& l, int op, const std::string& a, const std::string& b) {
    AtLocation(l, false, Msg(8) + Word(op) + " " + strprintf(Msg(3), a.c_str(), b.c_str()));
}
void CErrorHandler::ErrOperatorNotAllowed(const SourceLocation& l, int op, const std::string& type) {
    // Order matters in fragment 12: the operator word first, then the type.
    AtLocation(l, false, Msg(16) + strprintf(Msg(12), Word(op).c_str(), type.c_str()));
}
void CErrorHandler::ErrParameterStackSize(int maxSize) {
    // Here the prefix is part of the format string, so fragment 1 must not contain any conversion
    // of its own, or maxSize would land in the wrong place.
    NoPosition(false, strprintf((std::string(Msg(1)) + Msg(123)).c_str(), maxSize));
}
// kindWord is a message number that selects the word for the kind of POU. Line, column and file
// describe the other declaration: 3, 8 and "a.st" end the text with "(3,8)a.st".
void CErrorHandler::ErrPouDeclared(const SourceLocation& l, int kindWord, const std::string& name, int line, int column,
                                   const std::string& file) {
    AtLocation(l, false,
               std::string(Msg(10)) + Msg(kindWord) + " " + name + " " + Msg(44) + " (" +
                   strprintf("%d,%d", line, column) + ")" + file);
}
void CErrorHandler::ErrRealOperator(const SourceLocation& l, int op) {
    AtLocation(l, false, std::string(Msg(16)) + Msg(13) + Word(op) + " " + Msg(14));
}
// Differs from ErrFbOutputNeedsAssign only in the sign that is named as required.
void CErrorHandler::ErrFbOutputNeedsArrow(const SourceLocation& l) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(30) + "=> " + Msg(91));
}
void CErrorHandler::ErrFbOutputNeedsAssign(const SourceLocation& l) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(30) + ":= " + Msg(91));
}
void CErrorHandler::ErrReturnStackSize(int maxSize) {
    NoPosition(false, strprintf((std::string(Msg(1)) + Msg(120)).c_str(), maxSize));
}
void CErrorHandler::WarnNestedProgramOverflow(int bytes) {
    // Has its own prefix, fragment 122, in place of the usual warning prefix. Both fragments form
    // one format, so only one of them may hold the conversion for bytes.
    NoPosition(true, strprintf((std::string(Msg(122)) + Msg(121)).c_str(), bytes));
}
void CErrorHandler::ErrReturnStackOverflow(int bytes, const std::string& pou) {
    NoPosition(false, strprintf((std::string(Msg(1)) + Msg(119)).c_str(), bytes, pou.c_str()));
}
void CErrorHandler::WarnEscapeSequence(int line, int column) {
    AtLineColumn(line, column, true, std::string(Msg(6)) + Msg(49));
}
// Carries two positions: where the problem is reported, filled in by Format, and where the quote
// was opened, filled in here.
void CErrorHandler::ErrStringNotClosed(int line, int column, int quoteLine, int quoteColumn) {
    AtLineColumn(line, column, false, std::string(Msg(10)) + Msg(47) + strprintf(Msg(25), quoteLine, quoteColumn));
}
void CErrorHandler::ErrCommentNotClosed(int line, int column) {
    AtLineColumn(line, column, false, std::string(Msg(10)) + Msg(128));
}
// Converts the number to decimal text and leaves the wording to the string overload, which can
// also report values that do not fit a long long.
void CErrorHandler::ErrConstantOutOfRange(const SourceLocation& l, long long value, const std::string& type) {
    ErrConstantOutOfRange(l, std::to_string(value), type);
}
void CErrorHandler::ErrLocalDataTooLarge(const std::string& pou, long long size, long long limit) {
    // The arguments must match fragment 130 in order and width: a string, then two long long
    // values. The compiler cannot check this, since the format comes from a table.
    NoPosition(false, std::string(Msg(1)) + strprintf(Msg(130), pou.c_str(), size, limit));
}
void CErrorHandler::ErrVariableTooLarge(const SourceLocation& l, const std::string& variable, long long size,
                                        const char* area, long long limit) {
    AtLocation(l, false, std::string(Msg(10)) + strprintf(Msg(129), variable.c_str(), size, area, limit));
}
// For a value whose place in the source is not known; the wording is that of the overload with a
// location.
void CErrorHandler::ErrConstantOutOfRange(const std::string& value, const std::string& type) {
    NoPosition(false, std::string(Msg(1)) + strprintf(Msg(127), value.c_str(), type.c_str()));
}
void CErrorHandler::ErrConstantOutOfRange(const SourceLocation& l, const std::string& value, const std::string& type) {
    AtLocation(l, false, std::string(Msg(10)) + strprintf(Msg(127), value.c_str(), type.c_str()));
}
// A length of 12 against a declared 10 puts 12 in the first pair of brackets and 10 in the second.
void CErrorHandler::WarnStringTooLong(const SourceLocation& l, int length, int declared) {
    AtLocation(l, true,
               std::string(Msg(6)) + Msg(34) + strprintf("(%d ", length) + Msg(36) + "), " + Msg(35) +
                   strprintf(" (%d ", declared) + Msg(36) + ") ");
}
// Takes required before found, the reverse of the array size methods. Both are int, so swapped
// arguments compile without complaint.
void CErrorHandler::WarnTooManyInitializers(const SourceLocation& l, int required, int found) {
    AtLocation(l, true,
               std::string(Msg(6)) + Msg(57) + " " + Msg(30) + strprintf("%d ", required) + Msg(58) + ", " + Msg(29) +
                   strprintf("%d", found));
}
void CErrorHandler::ErrDoubleUnderscore(int line, int column) {
    AtLineColumn(line, column, false, std::string(Msg(10)) + Msg(80));
}
// Names the current file; the overload with a location names that location's own file.
void CErrorHandler::ErrTypeNotSupported(int line, int column, const std::string& type) {
    AtLineColumn(line, column, false, std::string(Msg(10)) + Msg(87) + type + Msg(86));
}
void CErrorHandler::ErrTypeNotSupported(const SourceLocation& l, const std::string& type) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(87) + type + Msg(86));
}
void CErrorHandler::ErrVariableDeclared(const SourceLocation& l, const std::string& variable) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(43) + variable + " " + Msg(44));
}
void CErrorHandler::ErrVariableNotDeclared(const SourceLocation& l, const std::string& variable) {
    AtLocation(l, false, std::string(Msg(10)) + Msg(43) + variable + " " + Msg(45));
}
// Required comes first here too, both in the arguments and in the text.
void CErrorHandler::ErrWrongDimension(const SourceLocation& l, int required, int found) {
    AtLocation(l, false,
               std::string(Msg(10)) + Msg(55) + " " + Msg(30) + strprintf("%d, ", required) + Msg(29) +
                   strprintf("%d", found));
}
