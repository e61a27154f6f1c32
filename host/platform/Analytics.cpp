/*
 * Collects usage signals and posts them as JSON over HTTPS from a worker thread. The free LogEvent
 * checks the user's preference, and the deck's LogEvent builds the signal, queues it and starts a
 * worker if none is running. Entry takes the queue in batches, posts them and ends when nothing is
 * left. queueLock guards the queue and the running flag, transferLock_ the handle that Stop uses
 * to wake a transfer. Start fills the IDs and defaults, which LogEvent reads without a lock, so
 * the two must not overlap. Without an ingest host, signals are dropped.
 */
#include "Analytics.h"

#include <wx/config.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/platinfo.h>

#include <curl/curl.h>
#include <json/writer.h>
#include <openssl/evp.h>

#include <cstdio>
#include <utility>

#include "curl_trust.h"
#include "net/random.h"
#include "network_driver.h"
#include "sdk_config.h"

#ifndef QV_ANALYTICS_APP_ID
// A build can define this macro itself to use another ID.
#define QV_ANALYTICS_APP_ID "6F0B6C3E-2A4D-4C1E-9B7A-5D3E8F1A2C47"
#endif

namespace QWX::Analytics {

const char* const userIDKey = qvhost::settings::AnalyticsUUID.name;
const char* const AnalyticsPrefKeyAllowDataCollection = qvhost::settings::AnalyticsAllowDataConnection.name;

TelemetryDeck telemetryDeck;

namespace {

std::mutex& hostLock()
{
    static std::mutex lock;
    return lock;
}
std::string& ingestHost()
{
    static std::string host;
    return host;
}

// Claiming the full size tells curl that the data was handled; a smaller number would fail the
// transfer. Without a callback curl would write the response to standard output.
size_t discardResponse(char*, size_t size, size_t count, void*) { return size * count; }

// A nonzero result makes curl abort the transfer.
int abortWhenStopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

uint64_t random64() { return (uint64_t(qv_random_next()) << 32) | qv_random_next(); }

}  // namespace

TelemetryDeck::TelemetryDeck() { defaults.max_load_factor(1.0f); }

// The worker uses this object's members, so it has to be joined before they are destroyed.
TelemetryDeck::~TelemetryDeck() { Stop(); }

void TelemetryDeck::LogEvent(const std::string& name, const Hash& parameters)
{
    if (stopping_.load() || IngestHost().empty()) return;

    Json::Value payload(Json::objectValue);
    for (const auto& [key, value] : defaults)
        if (!value.empty()) payload[key] = value;
    // Parameters come second and so replace defaults of the same key. An empty value is skipped
    // and leaves the default in place.
    for (const auto& [key, value] : parameters)
        if (!value.empty()) payload[key] = value;

    Json::Value signal(Json::objectValue);
    // The signal carries only the hash of the user ID, not the ID itself.
    signal["clientUser"] = TelemetrySHA256(userID);
    signal["sessionID"] = sessionID;
    signal["appID"] = appID;
    signal["isTestMode"] = testMode;
    signal["type"] = name;
    signal["telemetryClientVersion"] = "Torvex 1.0";
    signal["payload"] = std::move(payload);
    Json::Value wrapped(Json::arrayValue);
    wrapped.append(std::move(signal));

    bool start = false;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        queue.push_back(std::move(wrapped));
        // Entry clears this flag under the same lock in which it finds the queue empty. So either
        // the running worker still sees this signal, or a new worker is started for it; none is
        // left behind between the two.
        if (!workerRunning_) workerRunning_ = start = true;
    }
    // This runs outside the lock, because it joins the old worker and may take queueLock again,
    // which would deadlock.
    if (start) StartSignalWorker();
}

void TelemetryDeck::StartSignalWorker()
{
    // curl's global setup has to be done once, before the worker uses the library.
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    // The last worker has said it is done (under the queue lock); collect it.
    JoinWorker();
    if (!StartWorker("Analytics")) {
        // The signal stays queued for the worker of a later signal.
        std::lock_guard<std::mutex> guard(queueLock);
        workerRunning_ = false;
    }
}

wxThread::ExitCode TelemetryDeck::Entry()
{
    for (;;) {
        std::vector<Json::Value> batch;
        {
            std::lock_guard<std::mutex> guard(queueLock);
            if (queue.empty() || stopping_.load()) {
                queue.clear();
                workerRunning_ = false;
                return 0;
            }
            // Swapping the batch out lets LogEvent go on queueing while the slow posts run without
            // the lock.
            batch.swap(queue);
        }
        Json::StreamWriterBuilder styled;
        styled["indentation"] = "   ";
        // A batch goes out newest first: A, B, C is posted as C, B, A. A stop is noticed before
        // each post and the rest of the batch is dropped.
        for (auto it = batch.rbegin(); it != batch.rend() && !stopping_.load(); ++it) {
            // The host is read again for each signal, so a change or an emptied host takes effect
            // within a batch.
            const std::string host = IngestHost();
            if (!host.empty()) Post(host, Json::writeString(styled, *it));
        }
    }
}

void TelemetryDeck::Post(const std::string& host, const std::string& body)
{
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr) {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        return;
    }
    const std::string url = "https://" + host + "/v2/";
    // Its address is handed over below, so the string is a local that lives until the transfer has
    // ended.
    const std::string extraTrust = qvhost::networkCAFile();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "curl/8.7.1");
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "POST");
    // curl keeps only the pointer, so the body must stay alive for the whole transfer. The
    // caller's temporary does, since it lasts until Post returns.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 102400L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 45L);
    qvhost::curlTrustExtraCertificates(easy, &extraTrust);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardResponse);
    // Keeps curl from using signals for its timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // curl calls the progress function, and with it the stop check, only when progress is switched
    // on.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &stopping_);

    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard<std::mutex> guard(transferLock_);
        // Stop sets stopping_ under this same lock. It either finds the handle here and wakes it,
        // or has set the flag already and the loop below does not start.
        transfer_ = multi;
    }
    // Stop wakes the wait, so an abort does not wait for the network.
    int running = 1;
    while (running != 0 && !stopping_.load()) {
        if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) break;
        // Waits up to a second for network activity. A wakeup sent just before the call still
        // makes it return at once. The transfer's result is not looked at, so a failed signal is
        // not sent again.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    {
        std::lock_guard<std::mutex> guard(transferLock_);
        // Withdrawn before the cleanup, so that Stop cannot wake a handle that has been freed.
        transfer_ = nullptr;
    }
    // The easy handle leaves the multi handle before either is cleaned up. The header list goes
    // last because curl does not copy it.
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
}

void TelemetryDeck::Stop()
{
    {
        std::lock_guard<std::mutex> guard(transferLock_);
        stopping_ = true;
        if (transfer_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(transfer_));
    }
    // No lock may be held while joining, since the worker needs both to finish. The queue is
    // cleared afterwards for signals that no worker picked up.
    JoinWorker();
    std::lock_guard<std::mutex> guard(queueLock);
    queue.clear();
}

bool TelemetryDeck::Busy()
{
    std::lock_guard<std::mutex> guard(queueLock);
    // A queued signal counts as busy even when its worker could not be started.
    return workerRunning_ || !queue.empty();
}

// ---------------------------------------------------------------------------

void Start(const wxString& appID, const wxString& version, const wxString& buildNumber)
{
    TelemetryDeck& deck = telemetryDeck;
    deck.Resume();
    deck.sessionID = NewUUID();
    wxString user = qvhost::settings::AnalyticsUUID.Read();
    // The user ID is made once and stored, while the session ID above is new on each start.
    if (user.empty()) {
        user = wxString::FromUTF8(NewUUID());
        qvhost::settings::AnalyticsUUID.Write(user);
    }
    deck.userID = user.utf8_string();
    deck.appID = appID.utf8_string();

    const wxPlatformInfo& platform = wxPlatformInfo::Get();
    const auto format = [](const char* pattern, auto... parts) {
        return wxString::Format(pattern, parts...).utf8_string();
    };
    const int major = platform.GetOSMajorVersion();
    const int minor = platform.GetOSMinorVersion();
    const int micro = platform.GetOSMicroVersion();
    const std::string v = version.utf8_string();
    const std::string build = buildNumber.utf8_string();
    // Each row sends one value under several keys. Version 1.2 with build 34 gives "1.2(34)" for
    // the combined entry.
    const std::pair<std::vector<const char*>, std::string> rows[] = {
        {{"TelemetryDeck.Device.architecture", "architecture"}, platform.GetCpuArchitectureName().utf8_string()},
        {{"TelemetryDeck.Device.operatingSystem", "operatingSystem"},
         platform.GetOperatingSystemIdName().utf8_string()},
        {{"TelemetryDeck.Device.platform", "platform"}, platform.GetOperatingSystemFamilyName().utf8_string()},
        {{"TelemetryDeck.Device.systemMajorVersion", "majorSystemVersion"}, format("%i", major)},
        {{"TelemetryDeck.UserPreference.language", "TelemetryDeck.RunContext.language", "appLanguate",
          "preferredLanguage"},
         wxLocale::GetLanguageName(wxLocale::GetSystemLanguage()).utf8_string()},
        {{"TelemetryDeck.AppInfo.version", "appVersion"}, v},
        {{"TelemetryDeck.AppInfo.buildNumber", "buildNumber"}, build},
        {{"TelemetryDeck.AppInfo.versionAndBuildNumber"}, v + "(" + build + ")"},
        {{"TelemetryDeck.Device.systemMajorMinorVersion", "majorMinorSystemVersion"}, format("%i.%i", major, minor)},
        {{"TelemetryDeck.Device.systemVersion", "systemVersion"}, format("%i.%i.%i", major, minor, micro)},
    };
    // A repeated start leaves no old entries behind.
    deck.defaults.clear();
    for (const auto& [keys, value] : rows)
        for (const char* key : keys) deck.defaults[key] = value;
}

void LogEvent(const std::string& name, const Hash& parameters)
{
    // Read for each event, so a changed preference applies from the next one on.
    if (!qvhost::settings::AnalyticsAllowDataConnection.Read()) return;
    telemetryDeck.LogEvent(name, parameters);
}

void Stop() { telemetryDeck.Stop(); }

Hash LaunchParameters(int zoom, bool consoleShown, bool memoryShown, bool samplerShown)
{
    const auto yesNo = [](bool shown) { return std::string(shown ? "Yes" : "No"); };
    return {{"Zoom", wxString::Format("%i", zoom).utf8_string()},
            {"Console Visible", yesNo(consoleShown)},
            {"Memory Visible", yesNo(memoryShown)},
            {"Sampler Visible", yesNo(samplerShown)}};
}

std::string TelemetrySHA256(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty string; otherwise the 32 bytes become 64 lowercase hex
    // digits.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

std::string AnalyticsBucketValue(unsigned count)
{
    if (count == 0) return "0";
    if (count <= 5) return "1-5";
    if (count <= 10) return "6-10";
    if (count <= 15) return "11-15";
    return "20+";
}

std::string NewUUID()
{
    uint64_t high = random64();
    uint64_t low = random64();
    // Bits 12 to 15 become 4, so a third group of abcd turns into 4bcd.
    high = (high & ~uint64_t(0xf000)) | 0x4000;                        // version 4
    // The top two bits become 10, so the fourth group starts with 8, 9, a or b; a leading f turns
    // into b.
    low = (low & ~(uint64_t(0xc) << 60)) | (uint64_t(0x8) << 60);     // variant 10
    // 32 hex digits, 4 hyphens and the terminator.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(high >> 32),
                  unsigned((high >> 16) & 0xffff), unsigned(high & 0xffff), unsigned(low >> 48),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

void SetIngestHost(const std::string& host)
{
    std::lock_guard<std::mutex> guard(hostLock());
    ingestHost() = host;
}

std::string IngestHost()
{
    // The caller gets a copy made under the lock, so a later SetIngestHost on another thread does
    // not touch it.
    std::lock_guard<std::mutex> guard(hostLock());
    return ingestHost();
}

const char* ApplicationID() { return QV_ANALYTICS_APP_ID; }

}  // namespace QWX::Analytics
