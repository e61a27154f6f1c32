// The value records the debugger describes the game with (source,
// checksum, stack frame, scope, variable, breakpoint and the answer bodies)
// with their JSON encodings, the debug-console command record, and the
// mapping between the game's chunk names and files on disk.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

struct DebugAdapterChecksum {
    enum Algorithm : int32_t { kMD5 = 0, kSHA1 = 1, kSHA256 = 2, kTimestamp = 3 };
    int32_t algorithm = kMD5;
    std::string checksum;
    Json::Value Json() const;
};

struct DebugAdapterSource {
    enum PresentationHint : int32_t { kHintNone = 0, kHintNormal = 1, kHintEmphasize = 2, kHintDeemphasize = 3 };
    std::string name;
    std::string path;
    int32_t sourceReference = -1;
    int32_t presentationHint = kHintNone;
    std::string origin;
    std::vector<DebugAdapterSource> sources;
    std::vector<DebugAdapterChecksum> checksums;
    Json::Value Json() const;
};

struct DebugAdapterStackFrame {
    int32_t id = 0;
    std::string name;
    int32_t line = 0;
    int32_t column = 0;
    int32_t endLine = -1;
    int32_t endColumn = -1;
    DebugAdapterSource source;
    int32_t presentationHint = 0;  // 0 "normal", 1 "label", 2 "subtle"
    Json::Value Json() const;
};

struct DebugAdapterScope {
    std::string name;
    std::string presentationHint;
    int32_t variablesReference = 0;
    int32_t namedVariables = 0;
    int32_t indexedVariables = 0;
    bool expensive = false;
    DebugAdapterSource source;
    int32_t line = -1;
    int32_t column = -1;
    int32_t endLine = -1;
    int32_t endColumn = -1;
    Json::Value Json() const;
};

struct DebugAdapterVariable {
    struct PresentationHint {
        using Attribute = int32_t;
        int32_t kind = 0;
        std::vector<Attribute> attributes;
        int32_t visibility = 0;
        Json::Value Json() const;
    };

    DebugAdapterVariable() = default;
    DebugAdapterVariable(std::string name, std::string value) : name(std::move(name)), value(std::move(value)) {}

    std::string name;
    std::string value;
    std::string type;
    PresentationHint presentationHint;
    int32_t variablesReference = 0;
    std::string evaluateName;
    Json::Value Json() const;
};

struct EvaluateResponse {
    explicit EvaluateResponse(std::string result) : result(std::move(result)) {}
    std::string result;
    std::string type;
    DebugAdapterVariable::PresentationHint presentationHint;
    int32_t variablesReference = 0;
    int32_t namedVariables = -1;
    int32_t indexedVariables = -1;
    std::string memoryReference;
    Json::Value Json() const;
};

struct SetVariableResponse {
    std::string value;
    std::string type;
    DebugAdapterVariable::PresentationHint presentationHint;
    int32_t variablesReference = 0;
    Json::Value Json() const;
};
using SetExpressionResponse = SetVariableResponse;

// One candidate of a completions answer. `type` numbers the protocol's
// completion item types from 1 ("method") to 19 ("customcolor"); any other
// value writes no "type". Positions of -1 are not written.
struct CompletionItem {
    enum Type : int32_t { kFunction = 2, kVariable = 5, kProperty = 9 };
    std::string label;
    std::string text;
    std::string sortText;
    std::string detail;
    int32_t type = 0;
    int32_t start = -1;
    int32_t length = -1;
    int32_t selectionStart = -1;
    int32_t selectionLength = -1;
    Json::Value Json() const;
};

// The protocol's Breakpoint as answered to setBreakpoints and its kin.
struct DebugAdapterBreakpoint {
    int32_t id = 0;
    bool verified = false;
    std::string message;
    DebugAdapterSource source;
    int32_t line = -1;
    int32_t column = -1;
    int32_t endLine = -1;
    int32_t endColumn = -1;
    std::string instructionReference;
    int32_t offset = -1;
    Json::Value Json() const;
};

// One debug-console command: equal to another with the same name or short
// name, equal to a text that is its name or short name.
struct DebugeeCommand {
    DebugeeCommand(std::string name, std::string shortName, std::string help)
        : name(std::move(name)), shortName(std::move(shortName)), help(std::move(help)) {}
    bool operator==(const DebugeeCommand& other) const
    {
        return name == other.name || shortName == other.shortName;
    }
    bool operator==(const std::string& text) const { return text == name || text == shortName; }

    std::string name;
    std::string shortName;
    std::string help;
};

namespace qvdebug {

// The part of an editor's path below the source folder, else below the SDK
// folder (letter case ignored in the comparison, kept in the result); empty
// when below neither. Both folders are in folder form (trailing separator).
std::string RelativePathForProject(const std::string& path, const std::string& sourceFolder,
                                   const std::string& sdkFolder);

// The file path of a chunk's relative name: an SDK library ("corelibs/" in
// any case) in the SDK folder, anything else in the source folder. With
// mustExist the candidate has to exist as a folder or file.
std::string FilePathForRelativePath(const std::string& relative, bool isFolder, bool mustExist,
                                    const std::string& sourceFolder, const std::string& sdkFolder);

// The source record of a chunk name (null: no source at all).
DebugAdapterSource SourceForChunkName(const char* chunkName, const std::string& sourceFolder,
                                      const std::string& sdkFolder);

}  // namespace qvdebug
