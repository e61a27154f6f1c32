// The readers of the requests' arguments: each takes a request's
// "arguments" object as the editor sent it and returns what the handler
// uses. Free of the toolkit, so the fuzz build calls the same readers. A
// member of the wrong kind throws Json::Exception; the handler answers the
// request as a failure.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qvdebug {

// "initialize": the client's names and the numbering and display it asks for.
struct InitializeArguments {
    std::string clientID, clientName, adapterID;
    bool linesStartAt1 = false, columnsStartAt1 = false, supportsVariableType = false;
};
InitializeArguments ReadInitializeArguments(const Json::Value& arguments);

// "launch" and "attach": the three folders (empty when not given).
struct LaunchArguments {
    std::string sdkPath, gamePath, sourcePath;
};
LaunchArguments ReadLaunchArguments(const Json::Value& arguments);

// "setBreakpoints": the source's path and its breakpoints in order.
struct SourceBreakpointArguments {
    int32_t line = 0;
    std::string condition, logMessage;
};
struct SetBreakpointsArguments {
    std::string path;
    std::vector<SourceBreakpointArguments> breakpoints;
};
SetBreakpointsArguments ReadSetBreakpointsArguments(const Json::Value& arguments);

// "setFunctionBreakpoints": names and conditions in order.
struct FunctionBreakpointArguments {
    std::string name, condition;
};
std::vector<FunctionBreakpointArguments> ReadSetFunctionBreakpointsArguments(const Json::Value& arguments);

// "setExceptionBreakpoints": the filters named in "filters" (no condition),
// then those of "filterOptions" with theirs; entries without a name are
// skipped.
struct ExceptionFilterArguments {
    std::string filter, condition;
};
std::vector<ExceptionFilterArguments> ReadSetExceptionBreakpointsArguments(const Json::Value& arguments);

// "disconnect": whether the game ends with the session.
bool ReadTerminateDebuggee(const Json::Value& arguments);

// "evaluate": the expression, where it was typed ("repl" for the debug
// console, whose first word is a command) and the frame it runs in.
struct EvaluateArguments {
    std::string expression, context;
    int32_t frameId = 0;
};
EvaluateArguments ReadEvaluateArguments(const Json::Value& arguments);

// "setExpression": the expression assigned to, its new value and the frame.
struct SetExpressionArguments {
    std::string expression, value;
    int32_t frameId = 0;
};
SetExpressionArguments ReadSetExpressionArguments(const Json::Value& arguments);

// "setVariable": the variable's name, its new value and the container's
// reference.
struct SetVariableArguments {
    std::string name, value;
    int32_t variablesReference = 0;
};
SetVariableArguments ReadSetVariableArguments(const Json::Value& arguments);

// "completions": the console's text, the cursor's column and the frame.
struct CompletionsArguments {
    std::string text;
    int32_t column = 0, frameId = 0;
};
CompletionsArguments ReadCompletionsArguments(const Json::Value& arguments);

// The text before the cursor; the column counts from 1 when the client said
// so at "initialize", and a cursor outside the text is taken to its nearer
// end.
std::string CompletionsLine(const CompletionsArguments& arguments, bool columnsStartAt1);

// The words of a dotted name being typed (after the console's command): the
// parts between '.' or ':' of the last blank-separated name, the last one
// possibly empty. kNothing for a name across lines (nothing to offer);
// kReservedWord with the word when a part before the last is one of
// `reserved`.
enum class CompletionWordsResult { kWords, kNothing, kReservedWord };
CompletionWordsResult SplitCompletionWords(const std::string& typed, const std::set<std::string>& reserved,
                                           std::vector<std::string>& words, std::string& reservedWord);

}  // namespace qvdebug
