// The readers of the requests' arguments: each takes a request's
// "arguments" object as the editor sent it and returns what the handler
// uses. Free of the toolkit, so the fuzz build calls the same readers. A
// member of the wrong kind throws Json::Exception; the handler answers the
// request as a failure.
#pragma once

#include <json/value.h>

#include <cstdint>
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

}  // namespace qvdebug
