/*
 * Converts debug adapter messages between their classes and JSON. Each Payload builds a new object
 * from the current fields, so seq must be set before the call. CreateAdapterMessage goes the other
 * way: it picks the class by the value's type text and returns a new object that the caller must
 * delete.
 */
#include "DebugAdapterMessage.h"

#include <wx/log.h>

#include "DebugAdapterFraming.h"

std::string DebugAdapterResponse::Payload() const
{
    Json::Value root(Json::objectValue);
    // Written even when unset, as null; the message likewise goes out as an empty text.
    root["body"] = body;
    root["command"] = command;
    root["message"] = message;
    root["request_seq"] = Json::Int64(request_seq);
    root["seq"] = Json::Int64(seq);
    root["success"] = success;
    root["type"] = "response";
    return qvdebug::WriteCompactJSON(root);
}

std::string DebugAdapterRequest::Payload() const
{
    Json::Value root(Json::objectValue);
    root["arguments"] = arguments;
    root["command"] = command;
    root["seq"] = Json::Int64(seq);
    root["type"] = "request";
    return qvdebug::WriteCompactJSON(root);
}

std::string DebugAdapterEvent::Payload() const
{
    Json::Value root(Json::objectValue);
    root["body"] = body;
    root["event"] = event;
    root["seq"] = Json::Int64(seq);
    root["type"] = "event";
    return qvdebug::WriteCompactJSON(root);
}

std::string DebugAdapterOutputEvent::Payload() const
{
    static const char* const names[] = {"console", "important", "stdout", "stderr", "telemetry"};
    const char* name = "console";
    // Categories count from 1 and the table from 0: kOutputStdout is 3 and takes names[2],
    // "stdout". The range check keeps any other number from indexing outside the table; it is
    // logged and sent as "console".
    if (category >= kOutputConsole && category <= kOutputTelemetry)
        name = names[category - 1];
    else
        wxLogMessage("Debugger: Output Event category not set...");
    Json::Value root(Json::objectValue);
    root["body"]["category"] = name;
    root["body"]["output"] = output;
    root["event"] = "output";
    root["seq"] = Json::Int64(seq);
    root["type"] = "event";
    return qvdebug::WriteCompactJSON(root);
}

DebugAdapterMessage* CreateAdapterMessage(const Json::Value& value)
{
    const std::string type = value.get("type", "").asString();
    if (type == "request") {
        auto* request = new DebugAdapterRequest;
        // The conversions below throw for members of the wrong kind, and the object is held by a
        // plain pointer, so it is deleted before the exception goes on to the caller.
        try {
            request->type = DebugAdapterMessage::kRequest;
            request->command = value.get("command", "").asString();
            // Absent arguments stay null, and a lookup in a null value gives the default, so the
            // argument readers accept it.
            request->arguments = value.get("arguments", Json::Value());
            request->seq = value.get("seq", 0).asInt64();
        } catch (...) {
            delete request;
            throw;
        }
        return request;
    }
    if (type == "response") {
        auto* response = new DebugAdapterResponse;
        try {
            response->type = DebugAdapterMessage::kResponse;
            response->request_seq = value.get("request_seq", 0).asInt64();
            response->command = value.get("command", "").asString();
            response->success = value.get("success", false).asBool();
            response->message = value.get("message", "").asString();
            response->body = value.get("body", Json::Value());
        } catch (...) {
            delete response;
            throw;
        }
        return response;
    }
    if (type == "event") {
        auto* event = new DebugAdapterEvent;
        try {
            event->type = DebugAdapterMessage::kEvent;
            event->event = value.get("event", "").asString();
            event->body = value.get("body", Json::Value());
        } catch (...) {
            delete event;
            throw;
        }
        return event;
    }
    return nullptr;
}
