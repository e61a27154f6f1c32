// The debug adapter's message classes and their JSON encodings: requests
// the editor sends, and the responses, events and output events the
// simulator sends back. `Payload()` writes one line of JSON.
#pragma once

#include <json/value.h>
#include <wx/object.h>

#include <cstdint>
#include <string>

enum OutputEventCategory : int32_t {
    kOutputConsole = 1,
    kOutputImportant = 2,
    kOutputStdout = 3,
    kOutputStderr = 4,
    kOutputTelemetry = 5,
};

class DebugAdapterEncodable : public wxObject {
 public:
  ~DebugAdapterEncodable() override = default;
  virtual std::string Payload() const = 0;

  int64_t seq = 0;
};

class DebugAdapterMessage : public DebugAdapterEncodable {
 public:
  enum Type : int32_t { kNone = 0, kResponse = 1, kRequest = 2, kEvent = 3 };
  Type type = kNone;
};

class DebugAdapterResponse : public DebugAdapterMessage {
 public:
  std::string Payload() const override;

  bool success = false;
  Json::Value body;
  std::string command;
  int64_t request_seq = -1;
  std::string message;
};

class DebugAdapterRequest : public DebugAdapterMessage {
 public:
  std::string Payload() const override;

  std::string command;
  Json::Value arguments;
};

class DebugAdapterEvent : public DebugAdapterMessage {
 public:
  std::string Payload() const override;

  std::string event;
  Json::Value body;
};

class DebugAdapterOutputEvent : public DebugAdapterEncodable {
 public:
  std::string Payload() const override;

  OutputEventCategory category = kOutputConsole;
  std::string output;
};

// The message a parsed JSON value describes, or null for a type other than
// "request", "response" and "event". Throws Json::Exception for a value of
// the wrong shape.
DebugAdapterMessage* CreateAdapterMessage(const Json::Value& value);
