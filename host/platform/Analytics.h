// Anonymous usage signals. The main window starts the module once with the
// program's identifiers and sends one "Launch" signal; each signal is built
// and queued on the GUI thread and posted as JSON over HTTPS ("/v2/" on the
// ingest host) by a worker thread. Nothing is built or sent while the user
// has switched "Analytics/AllowDataConnection" off, nor while the ingest
// host (a setting, empty by default) is empty.
//
// The worker takes the whole queue under its lock and posts without holding
// it, so a signal logged during a slow post never waits for the network. At
// exit `Stop` aborts a running post and joins the worker.
#ifndef QV_HOST_APP_ANALYTICS_H
#define QV_HOST_APP_ANALYTICS_H

#include <wx/string.h>
#include <wx/thread.h>

#include <json/value.h>

#include "joinable_worker.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace QWX::Analytics {

// The parameters of one signal, and the default parameters (UTF-8).
using Hash = std::unordered_map<std::string, std::string>;

// The settings the module reads and writes.
extern const char* const userIDKey;                            // "Analytics/UUID"
extern const char* const AnalyticsPrefKeyAllowDataCollection;  // "Analytics/AllowDataConnection"

class TelemetryDeck : public JoinableWorker {
 public:
  TelemetryDeck();
  // Stops the worker (see Stop).
  ~TelemetryDeck() override;

  // Builds the signal and queues it, and starts a worker when none runs.
  // Does nothing while the ingest host is empty or after Stop.
  void LogEvent(const std::string& name, const Hash& parameters);
  // The worker: posts every queued signal, newest first; 0.
  wxThread::ExitCode Entry() override;
  // Drops what is still queued, aborts a running post and joins the
  // worker; later signals are dropped. GUI thread.
  void Stop();
  // Takes signals again after a Stop (a new start).
  void Resume() { stopping_ = false; }
  // True while a signal waits or the worker runs.
  bool Busy();

  bool testMode = false;
  std::string appID;
  std::string userID;
  std::string sessionID;
  std::mutex queueLock;
  std::vector<Json::Value> queue;  // each an array of one signal object
  Hash defaults;

 private:
  void StartSignalWorker();
  // One POST of the body; the result is not looked at.
  void Post(const std::string& host, const std::string& body);

  bool workerRunning_ = false;  // under queueLock
  std::atomic<bool> stopping_{false};
  std::mutex transferLock_;     // guards transfer_
  void* transfer_ = nullptr;    // the running post's multi handle
};

// The one client, for the whole process.
extern TelemetryDeck telemetryDeck;

// Sets the ids and the default parameters of telemetryDeck: a new session
// id at every start, the user id kept in "Analytics/UUID" (made and stored
// on the first start). Signals are taken again after a Stop.
void Start(const wxString& appID, const wxString& version, const wxString& buildNumber);
// Passes the signal to telemetryDeck while "Analytics/AllowDataConnection"
// (default true) reads true.
void LogEvent(const std::string& name, const Hash& parameters);
// Stops telemetryDeck (program exit).
void Stop();
// The parameters of the main window's "Launch" signal: "Zoom" in decimal,
// "Console Visible", "Memory Visible" and "Sampler Visible" as "Yes"/"No".
Hash LaunchParameters(int zoom, bool consoleShown, bool memoryShown, bool samplerShown);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string TelemetrySHA256(const std::string& text);
// "0", "1-5", "6-10", "11-15" or "20+" (16 and above).
std::string AnalyticsBucketValue(unsigned count);
// A random version-4 UUID, lowercase, 8-4-4-4-12, from the program's
// seeded random source.
std::string NewUUID();

// The ingest host ("name" or "name:port"); empty (the default) sends
// nothing. Any thread.
void SetIngestHost(const std::string& host);
std::string IngestHost();
// The program's identifier at the analytics service (a build setting).
const char* ApplicationID();

}  // namespace QWX::Analytics

#endif
