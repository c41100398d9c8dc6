/*
 * Gives the compiler named calls for its diagnostics, so callers pass a position and the parts
 * that vary while the wording stays out of them. Errors and warnings are held as CError records in
 * two separate lists, and the counts are the sizes of those lists. The file name, the output
 * stream and the capture text are borrowed pointers, so what they point to must outlive its use
 * here. CMemoryHandler and CInitStruct::SetMember both report through this interface.
 */
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "compiler/SourceLocation.h"

class CNode;

// Entry n of the compiler's string table.
const char* Msg(int n);

// The defaults describe a plain error without a position: -1 in all four coordinates cannot be
// mistaken for a line or column, not even for one counted from 0.
struct CError {
    int firstLine = -1, firstColumn = -1, lastLine = -1, lastColumn = -1;
    std::string text;  // begins with its prefix; "(%d,%d)" stands for the position
    std::string file;
    bool warning = false;
    bool fatal = false;
    bool twoPositions = false;
    // The line as printed.
    std::string Format() const;
};

// Composes every diagnostic from the string table, records it and prints it at once.
class CErrorHandler {
public:
    CErrorHandler() = default;
    // Copying is ruled out because the lists hold raw CError pointers: a member-wise copy would
    // leave two handlers with the same records.
    CErrorHandler(const CErrorHandler&) = delete;
    CErrorHandler& operator=(const CErrorHandler&) = delete;
    virtual ~CErrorHandler();

    // Looks at m_errors alone, so entries in m_warnings do not raise it.
    int GetErrorCount() const { return int(m_errors.size()); }
    int GetWarningCount() const { return int(m_warnings.size()); }
    // A reference to the live list, not a snapshot: a record added while a caller iterates can
    // reallocate the vector and invalidate the iterators.
    const std::vector<CError*>& Errors() const { return m_errors; }
    const std::vector<CError*>& Warnings() const { return m_warnings; }
    // Stores the pointer, not the characters, so the caller's buffer must stay alive and unchanged
    // until another name is set. Null becomes an empty string, which lets CurrentFile() be used as
    // text without a null test.
    void SetCurrentFile(const char* file) { m_currentFile = file ? file : ""; }
    const char* CurrentFile() const { return m_currentFile; }
    // Lines go to this file (standard output by default) or, when set, into a text.
    void SetOutput(FILE* out) { m_out = out; }
    // Only the pointer is kept, so the string must live until the capture is changed. Passing null
    // restores the initial state of m_capture.
    void SetCapture(std::string* capture) { m_capture = capture; }
    // Prints a line that is no diagnostic record (driver texts).
    void Print(const std::string& text);

    bool FatalTooManyErrors();
    void ErrorText(const std::string& text);
    void ErrorAt(const std::string& text, int line, int column);

    void ErrInitAnyVariable(const SourceLocation& l);
    void ErrArraySizeMismatch(const SourceLocation& l, int found, int required);
    void WarnArraySizeMismatch(const SourceLocation& l, int found, int required);
    void ErrArraySizeUnknown(const SourceLocation& l);
    void ErrIndexNotInteger(const SourceLocation& l);
    void ErrCaseSelectorType(const SourceLocation& l);
    void ErrCaseRangeUsed(const SourceLocation& l, int low, int high);
    void ErrCaseValueUsed(const SourceLocation& l, int value);
    void ErrCastArgument(const SourceLocation& l, const char* foundType, const std::string& requiredType);
    void ErrCastInVarBlock(const SourceLocation& l);
    void ErrAssignConstant(const SourceLocation& l);
    // CMemoryHandler::PlaceDirectVariable raises this when the byte number within the area is no
    // multiple of the variable's alignment, such as byte 6 for an alignment of 4.
    void ErrInvalidAlignment(const SourceLocation& l);
    // PlaceDirectVariable raises this in two cases: a bit number on a variable that is no single
    // BOOL, and a size letter that does not match the width of the type, such as W for 32 bits.
    void ErrInvalidDimension(const SourceLocation& l);
    void ErrDirectParameter(const SourceLocation& l);
    void ErrInvalidAddress(const SourceLocation& l);
    // In PlaceDirectVariable this means that byte number plus size exceeds the area: 4 bytes at
    // byte 126 of 128 give 130.
    void ErrAddressOutOfMemory(const SourceLocation& l);
    void ErrDivisionByZero(const SourceLocation& l);
    void WarnElementInitialized(const SourceLocation& l, const std::string& element);
    void ErrExitOutsideLoop(const SourceLocation& l);
    void ErrFbCallWithoutInOut(const SourceLocation& l);
    void ErrAssignFbInstance(const SourceLocation& l);
    void WarnForNeverRepeats(const SourceLocation& l);
    void ErrOutputConstant(const SourceLocation& l);
    void WarnActualInitialized(const SourceLocation& l);
    void ErrOutputImmediate(const SourceLocation& l);
    void ErrCallInDeclaration(const SourceLocation& l);
    void ErrFunctionNotDeclared(const SourceLocation& l, const std::string& function);
    void ErrOverloadUndecidable(const SourceLocation& l);
    void ErrParameterMismatch(const SourceLocation& l, int position, const char* foundType,
                              const std::string& formalType, const std::string& pouName, int pouLine, int pouColumn,
                              const std::string& pouFile);
    void ErrParameterCount(const SourceLocation& l, int count);
    void ErrReturnStructArray(const SourceLocation& l);
    void ErrNoReturnValue(const SourceLocation& l);
    void ErrOperatorMismatch(const SourceLocation& l, int op);
    // The excess counts the bytes beyond the area, not the total: 1030 used of 1024 gives 6.
    // CMemoryHandler saturates it to the int range before the call.
    void ErrGlobalOverflow(int excess);
    void ErrConditionNotBool(const SourceLocation& l);
    void ErrCannotAssignValue(const SourceLocation& l, const std::string& type);
    void ErrFbInOutAccess(const SourceLocation& l);
    void ErrInOutNeedsLValue(const SourceLocation& l);
    void ErrIndexOutOfRange(const SourceLocation& l);
    void ErrNeedsInteger(const SourceLocation& l);
    void ErrProgramNotSupported(const SourceLocation& l);
    void ErrLocalInFbCall(const SourceLocation& l, const std::string& variable);
    void ErrBitTypeExpected(const SourceLocation& l);
    void ErrMemberAssigned(const SourceLocation& l, const std::string& member);
    void ErrMemberDeclared(const SourceLocation& l, const std::string& member);
    void ErrTypeMismatch(const SourceLocation& l, const std::string& a, const std::string& b);
    void ErrProgramRequired(const std::string& program);
    void WarnQuotientCast(const SourceLocation& l);
    void ErrNotAnArray(const CNode& n);
    void ErrNotAnArray(const SourceLocation& l, const std::string& name);
    void ErrNotStruct(const SourceLocation& l, const std::string& name);
    void ErrNotFunctionBlock(const SourceLocation& l, const std::string& variable);
    void ErrNotStruct(const CNode& n);
    void ErrNotMember(const CNode& n, const std::string& structType);
    void ErrOperatorTypes(const SourceLocation& l, int op, const std::string& a, const std::string& b);
    void ErrOperatorNotAllowed(const SourceLocation& l, int op, const std::string& type);
    void ErrParameterStackSize(int maxSize);
    void ErrPouDeclared(const SourceLocation& l, int kindWord, const std::string& name, int line, int column,
                        const std::string& file);
    void ErrFbPrivateAccess(const SourceLocation& l);
    void ErrProgramParameters(const SourceLocation& l);
    void ErrRealOperator(const SourceLocation& l, int op);
    void ErrFbOutputNeedsArrow(const SourceLocation& l);
    void ErrFbOutputNeedsAssign(const SourceLocation& l);
    void ErrRetainOverflow(int excess);
    void ErrReturnStackSize(int maxSize);
    void WarnNestedProgramOverflow(int bytes);
    void ErrReturnStackOverflow(int bytes, const std::string& pou);
    void ErrStringSizeUnknown(const SourceLocation& l);
    void WarnEscapeSequence(int line, int column);
    void ErrInvalidStringAssign(const SourceLocation& l);
    void ErrNegativeDimension(const SourceLocation& l);
    void ErrStringNotClosed(int line, int column, int quoteLine, int quoteColumn);
    void ErrCommentNotClosed(int line, int column);
    void ErrConstantOutOfRange(const SourceLocation& l, long long value, const std::string& type);
    // Taking the value as text leaves room for numbers that do not fit the long long above, such
    // as the unsigned 64-bit value 18446744073709551615.
    void ErrConstantOutOfRange(const SourceLocation& l, const std::string& value, const std::string& type);
    void ErrConstantOutOfRange(const std::string& value, const std::string& type);
    void ErrLocalDataTooLarge(const std::string& pou, long long size, long long limit);
    void ErrVariableTooLarge(const SourceLocation& l, const std::string& variable, long long size, const char* area,
                             long long limit);
    void WarnStringTooLong(const SourceLocation& l, int length, int declared);
    void WarnTooManyInitializers(const SourceLocation& l, int required, int found);
    void ErrDoubleUnderscore(int line, int column);
    void ErrAnyOutsideParameters(const SourceLocation& l);
    void ErrTypeNotSupported(int line, int column, const std::string& type);
    void ErrTypeNotSupported(const SourceLocation& l, const std::string& type);
    void WarnUnreachable(const SourceLocation& l);
    void WarnUselessAssignment(const SourceLocation& l);
    void ErrVariableDeclared(const SourceLocation& l, const std::string& variable);
    void ErrVariableNotDeclared(const SourceLocation& l, const std::string& variable);
    void ErrWrongDimension(const SourceLocation& l, int required, int found);
    void ErrConstantOverflow(const SourceLocation& l);
    void ErrConstantNotInteger(const SourceLocation& l);

private:
    void Record(CError* e);
    // The three helpers differ in the position they take: a SourceLocation, a line and column, or
    // none. NoPosition is the one that accepts a fatal flag.
    void AtLocation(const SourceLocation& l, bool warning, std::string text);
    void AtLineColumn(int line, int column, bool warning, std::string text);
    void NoPosition(bool warning, std::string text, bool fatal = false);

    std::vector<CError*> m_errors;
    std::vector<CError*> m_warnings;
    const char* m_currentFile = "";
    FILE* m_out = stdout;
    std::string* m_capture = nullptr;
};
