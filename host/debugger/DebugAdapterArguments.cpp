/*
 * Copies the members of a request's JSON arguments into plain structs, with an empty text, zero or
 * false where a member is absent. The readers share no state and pass numbers on without checking
 * their meaning. Two further steps serve completions: CompletionsLine cuts the console text at the
 * cursor, and SplitCompletionWords breaks such text into the parts of a dotted name.
 */
#include "DebugAdapterArguments.h"

#include <algorithm>

namespace qvdebug {

namespace {

// A member read as text; throws for a value of another kind.
std::string textMember(const Json::Value& object, const char* key)
{
    // asString converts where it can: null gives an empty text, numbers and booleans give their
    // spelling, and only an array or object throws.
    return object.get(key, "").asString();
}

const Json::Value& emptyArray()
{
    static const Json::Value empty(Json::arrayValue);
    return empty;
}

}  // namespace

InitializeArguments ReadInitializeArguments(const Json::Value& arguments)
{
    InitializeArguments read;
    read.clientID = textMember(arguments, "clientID");
    read.clientName = textMember(arguments, "clientName");
    read.adapterID = textMember(arguments, "adapterID");
    read.linesStartAt1 = arguments.get("linesStartAt1", false).asBool();
    read.columnsStartAt1 = arguments.get("columnsStartAt1", false).asBool();
    read.supportsVariableType = arguments.get("supportsVariableType", false).asBool();
    return read;
}

LaunchArguments ReadLaunchArguments(const Json::Value& arguments)
{
    LaunchArguments read;
    read.sdkPath = textMember(arguments, "sdkPath");
    read.gamePath = textMember(arguments, "gamePath");
    read.sourcePath = textMember(arguments, "sourcePath");
    return read;
}

SetBreakpointsArguments ReadSetBreakpointsArguments(const Json::Value& arguments)
{
    SetBreakpointsArguments read;
    // A request without a source gets an empty object here, so the second lookup ends in an empty
    // path.
    read.path = arguments.get("source", Json::Value(Json::objectValue)).get("path", "").asString();
    for (const Json::Value& element : arguments.get("breakpoints", emptyArray())) {
        SourceBreakpointArguments breakpoint;
        // A number outside the 32-bit range makes asInt throw, which abandons the whole list and
        // not just this breakpoint.
        breakpoint.line = element.get("line", 0).asInt();
        breakpoint.condition = textMember(element, "condition");
        breakpoint.logMessage = textMember(element, "logMessage");
        read.breakpoints.push_back(std::move(breakpoint));
    }
    return read;
}

std::vector<FunctionBreakpointArguments> ReadSetFunctionBreakpointsArguments(const Json::Value& arguments)
{
    std::vector<FunctionBreakpointArguments> read;
    for (const Json::Value& element : arguments.get("breakpoints", emptyArray()))
        read.push_back({textMember(element, "name"), textMember(element, "condition")});
    return read;
}

std::vector<ExceptionFilterArguments> ReadSetExceptionBreakpointsArguments(const Json::Value& arguments)
{
    std::vector<ExceptionFilterArguments> read;
    for (const Json::Value& name : arguments.get("filters", emptyArray())) {
        // Entries of another kind are passed over here instead of throwing, so one odd filter
        // doesn't fail the request.
        if (!name.isString() || name.asString().empty()) continue;
        read.push_back({name.asString(), ""});
    }
    // A filter present in both lists is returned twice, the entry without a condition first.
    for (const Json::Value& option : arguments.get("filterOptions", emptyArray())) {
        const Json::Value id = option.get("filterId", Json::Value());
        if (!id.isString() || id.asString().empty()) continue;
        read.push_back({id.asString(), textMember(option, "condition")});
    }
    return read;
}

bool ReadTerminateDebuggee(const Json::Value& arguments)
{
    return arguments.get("terminateDebuggee", false).asBool();
}

EvaluateArguments ReadEvaluateArguments(const Json::Value& arguments)
{
    EvaluateArguments read;
    read.expression = textMember(arguments, "expression");
    read.context = textMember(arguments, "context");
    // An absent frame also reads as 0, so the caller can't tell the two apart.
    read.frameId = arguments.get("frameId", 0).asInt();
    return read;
}

SetExpressionArguments ReadSetExpressionArguments(const Json::Value& arguments)
{
    SetExpressionArguments read;
    read.expression = textMember(arguments, "expression");
    read.value = textMember(arguments, "value");
    read.frameId = arguments.get("frameId", 0).asInt();
    return read;
}

SetVariableArguments ReadSetVariableArguments(const Json::Value& arguments)
{
    SetVariableArguments read;
    read.name = textMember(arguments, "name");
    read.value = textMember(arguments, "value");
    read.variablesReference = arguments.get("variablesReference", 0).asInt();
    return read;
}

CompletionsArguments ReadCompletionsArguments(const Json::Value& arguments)
{
    CompletionsArguments read;
    read.text = textMember(arguments, "text");
    read.column = arguments.get("column", 0).asInt();
    read.frameId = arguments.get("frameId", 0).asInt();
    return read;
}

std::string CompletionsLine(const CompletionsArguments& arguments, bool columnsStartAt1)
{
    // Widened to 64 bits so that the subtraction can't overflow for the smallest column. With the
    // text "print" and columns from 1, column 3 gives cursor 2 and "pr", column 0 gives -1 and an
    // empty text, and column 9 gives 8, cut to 5, the whole text.
    const int64_t cursor = int64_t(arguments.column) - (columnsStartAt1 ? 1 : 0);
    const int64_t size = int64_t(arguments.text.size());
    return arguments.text.substr(0, size_t(std::clamp<int64_t>(cursor, 0, size)));
}

// For "print foo.bar:ba" the blank discards "print" and the words are "foo", "bar" and "ba". A
// part is checked against the reserved words only when a separator follows it, so the last one is
// not checked. On a result other than kWords, the list may hold the parts gathered so far.
CompletionWordsResult SplitCompletionWords(const std::string& typed, const std::set<std::string>& reserved,
                                           std::vector<std::string>& words, std::string& reservedWord)
{
    words.clear();
    std::string current;
    for (const char c : typed) {
        if (c == ' ' || c == '\t') {
            words.clear();
            current.clear();
        } else if (c == '.' || c == ':') {
            if (reserved.count(current) != 0) {
                reservedWord = current;
                return CompletionWordsResult::kReservedWord;
            }
            words.push_back(std::move(current));
            // A moved-from string has an unspecified content, so it is emptied before the next
            // part is collected.
            current.clear();
        } else if (c == '\n' || c == '\r') {
            return CompletionWordsResult::kNothing;
        } else {
            current += c;
        }
    }
    // Pushed even when empty: "foo." gives "foo" and "", and an empty text gives one empty word.
    words.push_back(std::move(current));
    return CompletionWordsResult::kWords;
}

}  // namespace qvdebug
