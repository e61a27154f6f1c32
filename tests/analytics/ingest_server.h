// A loopback HTTPS ingest server for the analytics tests (cpp-httplib, a
// certificate for "localhost" made at test time and trusted through the
// network driver's CA-file setting), and a settings file of each test's own.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <wx/config.h>
#include <wx/fileconf.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Analytics.h"
#include "loopback_servers.h"
#include "network_driver.h"
#include "sdk_config.h"
#include "../support/temp_dir.h"

namespace analyticstest {

struct Received {
    std::string method, path, contentType, userAgent, body;
    Json::Value signal;  // the one element of the body's array
};

class IngestServer {
public:
    IngestServer() : server_(&certificate())
    {
        server_.server().Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            Received r{request.method, request.path, request.get_header_value("Content-Type"),
                       request.get_header_value("User-Agent"), request.body, Json::Value()};
            Json::Value parsed;
            Json::CharReaderBuilder builder;
            std::string errors;
            std::istringstream in(request.body);
            if (Json::parseFromStream(builder, in, &parsed, &errors) && parsed.isArray() && parsed.size() == 1)
                r.signal = parsed[0];
            const bool stall = r.signal["type"].asString() == "stall";
            {
                std::unique_lock<std::mutex> guard(lock_);
                received_.push_back(r);
                changed_.notify_all();
                // A stalled post hangs until released (or 10 s pass).
                if (stall) changed_.wait_for(guard, std::chrono::seconds(10), [this] { return released_; });
            }
            response.set_content("{}", "application/json");
        });
        server_.start();
        // Trusted as a user makes it: the setting a window's start applies,
        // and the driver at once.
        qvhost::settings::CAFileKey.Write(wxString::FromUTF8(certificate().certificateFile));
        qvhost::setNetworkCAFile(certificate().certificateFile);
        QWX::Analytics::SetIngestHost(host());
    }
    ~IngestServer()
    {
        Release();
        QWX::Analytics::SetIngestHost("");
        qvhost::settings::CAFileKey.Write("");
        qvhost::setNetworkCAFile("");
    }

    std::string host() const { return "localhost:" + std::to_string(server_.port()); }

    // Waits (up to 10 s) until n posts arrived; what arrived so far.
    std::vector<Received> WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(10), [&] { return received_.size() >= n; });
        return received_;
    }
    std::vector<Received> received()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    static const qvtest::TestCertificate& certificate()
    {
        static const qvtest::TestCertificate made = qvtest::makeCertificate("localhost");
        return made;
    }

    qvtest::LoopbackHTTPServer server_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Received> received_;
    bool released_ = false;
};

// Makes a settings file in a temp folder the global configuration.
class SettingsFile {
public:
    SettingsFile()
    {
        delete wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString, temp_ / "settings.ini", wxEmptyString,
                                                  wxCONFIG_USE_LOCAL_FILE));
    }
    ~SettingsFile() { delete wxConfigBase::Set(nullptr); }
    std::string path() const { return temp_ / "settings.ini"; }

private:
    qvtest::TempDir temp_;
};

}  // namespace analyticstest
