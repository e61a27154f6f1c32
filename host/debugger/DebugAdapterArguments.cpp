#include "DebugAdapterArguments.h"

namespace qvdebug {

namespace {

// A member read as text; throws for a value of another kind.
std::string textMember(const Json::Value& object, const char* key)
{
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
    read.path = arguments.get("source", Json::Value(Json::objectValue)).get("path", "").asString();
    for (const Json::Value& element : arguments.get("breakpoints", emptyArray())) {
        SourceBreakpointArguments breakpoint;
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
        if (!name.isString() || name.asString().empty()) continue;
        read.push_back({name.asString(), ""});
    }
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

}  // namespace qvdebug
