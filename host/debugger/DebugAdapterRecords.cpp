/*
 * Builds the JSON objects for the records the debugger reports, such as frames, scopes, variables
 * and breakpoints, and translates between file paths and project-relative names. Records nest by
 * calling each other's Json, and small helpers leave out members that are empty, negative or
 * without a name. The path functions join and strip folders as plain text and add no separator, so
 * a folder has to be passed with its trailing slash. SourceForChunkName links the two halves,
 * turning a Lua chunk name into a source record.
 */
#include "DebugAdapterRecords.h"

#include <sys/stat.h>

#include <cctype>

namespace {

// The text of an enumeration value from a table that starts at `first`;
// null outside it.
template <size_t N>
const char* nameOf(const char* const (&names)[N], int32_t value, int32_t first)
{
    // Computed in 64 bits so that no value can overflow the subtraction. With first = 1, value 0
    // gives -1 and no name, while value 1 gives the first entry. A null entry marks a number
    // without a name.
    const int64_t index = int64_t(value) - first;
    if (index < 0 || index >= int64_t(N) || names[index] == nullptr) return nullptr;
    return names[index];
}

void setIfNotEmpty(Json::Value& object, const char* key, const std::string& text)
{
    if (!text.empty()) object[key] = text;
}

void setIfNotNegative(Json::Value& object, const char* key, int32_t value)
{
    // Zero is written; only a negative number counts as not set.
    if (value >= 0) object[key] = value;
}

// The source goes with a frame or scope only when it has a hint and the
// position has a line.
void setSourceIfShown(Json::Value& object, const DebugAdapterSource& source, int32_t line)
{
    // A line of 0 or less also drops the source, whatever its hint.
    if (source.presentationHint != DebugAdapterSource::kHintNone && line > 0) object["source"] = source.Json();
}

std::string lowered(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes outside ASCII have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An empty prefix matches every text, so a caller with a possibly empty folder must test that
// first, as RelativePathForProject does.
bool startsWithIgnoringCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && lowered(text.substr(0, prefix.size())) == lowered(prefix);
}

}  // namespace

Json::Value CompletionItem::Json() const
{
    // The position decides the name, counting from 1: type 1 is "method" and type 19
    // "customcolor". The order must stay in step with the enumeration.
    static const char* const types[] = {"method", "function", "constructor", "field",    "variable",
                                        "class",  "interface", "module",     "property", "unit",
                                        "value",  "enum",     "keyword",     "snippet",  "text",
                                        "color",  "file",     "reference",   "customcolor"};
    Json::Value object(Json::objectValue);
    object["label"] = label;
    setIfNotEmpty(object, "text", text);
    setIfNotEmpty(object, "sortText", sortText);
    setIfNotEmpty(object, "detail", detail);
    if (const char* name = nameOf(types, type, 1)) object["type"] = name;
    setIfNotNegative(object, "start", start);
    setIfNotNegative(object, "length", length);
    setIfNotNegative(object, "selectionStart", selectionStart);
    setIfNotNegative(object, "selectionLength", selectionLength);
    return object;
}

Json::Value DebugAdapterChecksum::Json() const
{
    // Unlike the other name tables for sources, this one counts from 0, so algorithm 0 is "MD5".
    static const char* const names[] = {"MD5", "SHA1", "SHA256", "timestamp"};
    Json::Value object(Json::objectValue);
    if (const char* name = nameOf(names, algorithm, 0)) object["algorithm"] = name;
    object["checksum"] = checksum;
    return object;
}

Json::Value DebugAdapterSource::Json() const
{
    static const char* const hints[] = {"normal", "emphasize", "deemphasize"};
    Json::Value object(Json::objectValue);
    setIfNotEmpty(object, "name", name);
    setIfNotEmpty(object, "path", path);
    setIfNotNegative(object, "sourceReference", sourceReference);
    if (const char* hint = nameOf(hints, presentationHint, 1)) object["presentationHint"] = hint;
    setIfNotEmpty(object, "origin", origin);
    if (!sources.empty()) {
        Json::Value& array = object["sources"] = Json::Value(Json::arrayValue);
        // Recursive: each nested source writes its own sources and checksums in turn.
        for (const DebugAdapterSource& source : sources) array.append(source.Json());
    }
    if (!checksums.empty()) {
        Json::Value& array = object["checksums"] = Json::Value(Json::arrayValue);
        for (const DebugAdapterChecksum& checksum : checksums) array.append(checksum.Json());
    }
    return object;
}

Json::Value DebugAdapterStackFrame::Json() const
{
    static const char* const hints[] = {"normal", "label", "subtle"};
    Json::Value object(Json::objectValue);
    object["id"] = id;
    object["name"] = name;
    object["line"] = line;
    object["column"] = column;
    setIfNotNegative(object, "endLine", endLine);
    setIfNotNegative(object, "endColumn", endColumn);
    setSourceIfShown(object, source, line);
    // Counted from 0 here, so a hint of 0 is written as "normal", whereas in a source 0 has no
    // name and is left out.
    if (const char* hint = nameOf(hints, presentationHint, 0)) object["presentationHint"] = hint;
    return object;
}

Json::Value DebugAdapterScope::Json() const
{
    Json::Value object(Json::objectValue);
    object["name"] = name;
    setIfNotEmpty(object, "presentationHint", presentationHint);
    object["variablesReference"] = variablesReference;
    object["namedVariables"] = namedVariables;
    object["indexedVariables"] = indexedVariables;
    object["expensive"] = expensive;
    setSourceIfShown(object, source, line);
    setIfNotNegative(object, "line", line);
    setIfNotNegative(object, "column", column);
    setIfNotNegative(object, "endLine", endLine);
    setIfNotNegative(object, "endColumn", endColumn);
    return object;
}

Json::Value DebugAdapterVariable::PresentationHint::Json() const
{
    // The null entry holds the place of kind 9, which has no name and is not written; without it,
    // "virtual" would move from 10 to 9 and every later kind would get the wrong name.
    static const char* const kinds[] = {"property", "method",     "class",   "data",          "event",
                                        "baseClass", "innerClass", "interface", nullptr, "virtual",
                                        "dataBreakpoint"};
    static const char* const attributeNames[] = {"static",      "constant",        "readOnly",       "rawString",
                                                 "hasObjectId", "canHaveObjectId", "hasSideEffects", "hasDataBreakpoint"};
    static const char* const visibilities[] = {"public", "private", "protected", "internal", "final"};
    Json::Value object(Json::objectValue);
    if (const char* name = nameOf(kinds, kind, 1)) object["kind"] = name;
    for (Attribute attribute : attributes) {
        // The array comes into being with the first append, so without a named attribute the
        // member is missing altogether and not an empty array.
        if (const char* name = nameOf(attributeNames, attribute, 1)) object["attributes"].append(name);
    }
    if (const char* name = nameOf(visibilities, visibility, 1)) object["visibility"] = name;
    object["lazy"] = false;
    return object;
}

Json::Value DebugAdapterVariable::Json() const
{
    Json::Value object(Json::objectValue);
    object["name"] = name;
    object["value"] = value;
    object["type"] = type;
    object["presentationHint"] = presentationHint.Json();
    object["variablesReference"] = variablesReference;
    object["evaluateName"] = evaluateName;
    return object;
}

Json::Value EvaluateResponse::Json() const
{
    Json::Value object(Json::objectValue);
    object["result"] = result;
    setIfNotEmpty(object, "type", type);
    object["presentationHint"] = presentationHint.Json();
    object["variablesReference"] = variablesReference;
    setIfNotNegative(object, "namedVariables", namedVariables);
    setIfNotNegative(object, "indexedVariables", indexedVariables);
    setIfNotEmpty(object, "memoryReference", memoryReference);
    return object;
}

Json::Value SetVariableResponse::Json() const
{
    Json::Value object(Json::objectValue);
    object["value"] = value;
    setIfNotEmpty(object, "type", type);
    object["presentationHint"] = presentationHint.Json();
    // Left out when 0, unlike in EvaluateResponse, which writes the reference in every case.
    if (variablesReference > 0) object["variablesReference"] = variablesReference;
    return object;
}

Json::Value DebugAdapterBreakpoint::Json() const
{
    Json::Value object(Json::objectValue);
    object["id"] = id;
    object["verified"] = verified;
    object["message"] = message;
    object["source"] = source.Json();
    object["line"] = line;
    // Only -1 means not set here, so other negative numbers are written; this matters for offset,
    // which can point backwards.
    if (column != -1) object["column"] = column;
    if (endLine != -1) object["endLine"] = endLine;
    if (endColumn != -1) object["endColumn"] = endColumn;
    setIfNotEmpty(object, "instructionReference", instructionReference);
    if (offset != -1) object["offset"] = offset;
    return object;
}

namespace qvdebug {

std::string RelativePathForProject(const std::string& path, const std::string& sourceFolder,
                                   const std::string& sdkFolder)
{
    // The source folder is tried first and wins when one folder lies inside the other. With the
    // source folder "/game/src/", the path "/game/src/ui/menu.lua" gives "ui/menu.lua". Letter
    // case is ignored in the comparison, but the remainder keeps the path's own. An empty result
    // means neither folder matched, or that the path is the folder itself.
    for (const std::string* folder : {&sourceFolder, &sdkFolder}) {
        if (!folder->empty() && startsWithIgnoringCase(path, *folder)) return path.substr(folder->size());
    }
    return std::string();
}

std::string FilePathForRelativePath(const std::string& relative, bool isFolder, bool mustExist,
                                    const std::string& sourceFolder, const std::string& sdkFolder)
{
    // An empty text means not found. When mustExist is false, the candidate is returned without
    // looking at the disk; otherwise stat must succeed and the kind must fit. stat follows
    // symbolic links, so a link to a file passes as a file.
    auto check = [&](const std::string& candidate) -> std::string {
        if (!mustExist) return candidate;
        struct stat info;
        if (stat(candidate.c_str(), &info) != 0) return std::string();
        const bool folder = S_ISDIR(info.st_mode);
        return (isFolder ? folder : S_ISREG(info.st_mode)) ? candidate : std::string();
    };
    // Library files are looked for in the SDK first. With mustExist, a file missing there is then
    // tried in the source folder; without it, the SDK path is returned at once.
    if (startsWithIgnoringCase(relative, "corelibs/")) {
        std::string path = check(sdkFolder + relative);
        if (!path.empty()) return path;
    }
    // Without a source folder, the relative name alone would be resolved against the working
    // directory, so nothing is returned instead.
    if (sourceFolder.empty()) return std::string();
    return check(sourceFolder + relative);
}

DebugAdapterSource SourceForChunkName(const char* chunkName, const std::string& sourceFolder,
                                      const std::string& sdkFolder)
{
    DebugAdapterSource source;
    if (chunkName == nullptr) return source;
    // A negative reference makes Json leave the member out.
    source.sourceReference = -1;
    source.presentationHint = DebugAdapterSource::kHintNormal;
    // Lua marks the chunk name of a file with a leading '@'. Other chunks, such as code run from a
    // string, have no file to open, so they get neither name nor path and are shown de-emphasized.
    if (chunkName[0] != '@') {
        source.presentationHint = DebugAdapterSource::kHintDeemphasize;
        return source;
    }
    source.name = chunkName + 1;
    // Not checked on disk, so the path may name a file that isn't there. "@main.lua" with the
    // source folder "/game/src/" gives the name "main.lua" and the path "/game/src/main.lua".
    source.path = FilePathForRelativePath(source.name, false, false, sourceFolder, sdkFolder);
    return source;
}

}  // namespace qvdebug
