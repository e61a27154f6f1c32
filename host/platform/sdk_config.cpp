/*
 * Finds the SDK folder and keeps the simulator's settings. A QuorvaneConfig settles its root while
 * it is constructed, trying the config file, the environment and then folders near the executable,
 * and the path getters build on that root. The settings half reads and writes typed keys through
 * the toolkit's global configuration, so SetupSettingsFile has to run before any value that should
 * come from the user's file is read. That call also passes the network time-outs to the runtime,
 * while the keys for service hosts report their writes through an installable hook.
 */
#include "sdk_config.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/textfile.h>
#include <wx/utils.h>

#include <cmath>
#include <string>

#include "net/tcp.h"
#include "platform/platform.h"
#include "platform_hooks.h"

namespace {

// The white-space class of "\s": the key ends at a line's last one.
bool isSpaceChar(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

wxString joinPath(const wxString& folder, const wxString& sub)
{
    // The root may be "/" itself, so a slash is added only when the folder does not already end in
    // one: "/" and "sdk" give "/sdk", not "//sdk".
    if (folder.EndsWith("/")) return folder + sub;
    return folder + "/" + sub;
}

}  // namespace

// ---------------------------------------------------------------------------
// The SDK location.

QuorvaneConfig::QuorvaneConfig() { Locate(wxStandardPaths::Get().GetExecutablePath()); }

QuorvaneConfig::QuorvaneConfig(const wxString& executablePath) { Locate(executablePath); }

QuorvaneConfig& QuorvaneConfig::Get()
{
    // A function-local static is built once, on the first call, even when several threads arrive
    // together. The config file is therefore read at that moment, and later edits to it do not
    // reach this instance by themselves.
    static QuorvaneConfig instance;
    return instance;
}

wxString QuorvaneConfig::ConfigFilePath() { return wxGetHomeDir() + "/.Quorvane/config"; }

wxString QuorvaneConfig::ExpandTilde(const wxString& value)
{
    wxString path = value;
    // Mid(1) keeps the slash after the tilde, so "~/kit" becomes the home folder followed by
    // "/kit". A lone "~" is left as it is and then has to pass the folder test under that name.
    if (value.StartsWith("~") && value.length() > 1) path = wxGetHomeDir() + value.Mid(1);
    if (path.empty() || !wxDirExists(path)) return wxString();
    return path;
}

bool QuorvaneConfig::ReadConfigFromDisk()
{
    const wxString path = ConfigFilePath();
    // Without a readable file the answer depends on what is already held: false during
    // construction, when the root is still empty, but true on a later call if a root was found
    // earlier.
    if (!wxFileName::FileExists(path) || !wxFileName::IsFileReadable(path)) return !sdkRoot_.empty();

    wxTextFile file;
    {
        wxLogNull quiet;  // an unreadable file is simply absent
        if (!file.Open(path, wxConvAuto())) return !sdkRoot_.empty();
    }
    for (size_t n = 0; n < file.GetLineCount(); ++n) {
        const wxString& line = file[n];
        if (!line.StartsWith("#")) {
            // Key: everything before the last white-space character; value:
            // everything after it. No white space, no entry.
            size_t split = wxString::npos;
            // The search runs backwards, so "SDKRoot ~/kit" splits into the key "SDKRoot" and the
            // value "~/kit". Keys are compared exactly, which means one white-space character
            // parts key and value, and the value itself contains none.
            for (size_t i = line.length(); i > 0; --i) {
                if (isSpaceChar(line[i - 1])) {
                    split = i - 1;
                    break;
                }
            }
            if (split != wxString::npos) {
                const wxString key = line.Left(split);
                const wxString value = line.Mid(split + 1);
                // A repeated SDKRoot or DataDir replaces the earlier one, while LibPath entries
                // add up in file order.
                if (key == "SDKRoot")
                    sdkRoot_ = ExpandTilde(value);
                else if (key == "DataDir")
                    dataDir_ = ExpandTilde(value);
                else if (key == "LibPath")
                    libraryPaths_.Add(ExpandTilde(value));
            }
        }
    }
    return !sdkRoot_.empty();
}

void QuorvaneConfig::Locate(const wxString& executablePath)
{
    // The order here is the precedence: the first source that yields a root ends the search.
    // DataDir and LibPath stay in force even when the file gave no root and a later source
    // supplies it.
    if (ReadConfigFromDisk()) return;

    wxString fromEnvironment;
    // This path is taken as given: no tilde is expanded and the folder is not checked for
    // existence.
    if (wxGetEnv("QUORVANE_SDK_PATH", &fromEnvironment) && !fromEnvironment.empty()) {
        sdkRoot_ = fromEnvironment;
        return;
    }

    wxFileName executable(executablePath);
    // Dots are resolved and the path made absolute first, because the steps below count folders
    // and a ".." left in the path would throw the count off.
    executable.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    wxFileName folder = wxFileName::DirName(executable.GetPath());
    // A program started from its build folder runs on the SDK the build
    // puts beside it.
    const wxString beside = joinPath(folder.GetPath(), "sdk");
    if (wxDirExists(beside)) {
        sdkRoot_ = beside;
        return;
    }
    // Up to four folders are dropped, so an executable at "/opt/kit/a/b/c/d/sim" gives the root
    // "/opt/kit". A shallower path stops when no folder is left.
    for (int i = 0; i < 4 && folder.GetDirCount() > 0; ++i) folder.RemoveLastDir();
    wxString root = folder.GetPath();
    sdkRoot_ = root.empty() ? wxString("/") : root;
}

wxString QuorvaneConfig::GetSDKPath(const wxString& sub) const
{
    if (sdkRoot_.empty() || sub.empty()) return sdkRoot_;
    return joinPath(sdkRoot_, sub);
}

wxString QuorvaneConfig::GetVirtualDiskPath() const { return GetSDKPath("Disk"); }

wxString QuorvaneConfig::GetDataPath() const
{
    if (!dataDir_.empty()) return dataDir_;
    // DirName treats "Data" as a folder rather than a file name, so GetPath returns it as part of
    // the path. MakeAbsolute matters when the root is relative, as one from the environment can
    // be.
    wxFileName data = wxFileName::DirName(joinPath(GetVirtualDiskPath(), "Data"));
    data.MakeAbsolute();
    return data.GetPath();
}

bool IsSDKPathValid()
{
    const wxString disk = QuorvaneConfig::Get().GetVirtualDiskPath();
    if (!disk.empty() && wxDirExists(disk)) return true;
    wxFileName full = wxFileName::DirName(disk);
    full.MakeAbsolute();
    qvhost::hostLog(("Virtual Disk Path Not Found: " + full.GetPath()).utf8_string());
    return false;
}

// ---------------------------------------------------------------------------
// The settings file.

namespace qvhost {

wxString SettingsFilePath()
{
    wxStandardPaths& paths = wxStandardPaths::Get();
    // The layout is a setting of the shared wxStandardPaths object, so this changes it for later
    // callers too. It has to precede GetUserConfigDir, whose answer depends on it.
    paths.SetFileLayout(wxStandardPaths::FileLayout_XDG);
    return joinPath(paths.GetUserConfigDir(), "com.torvex.Quorvane Simulator.ini");
}

wxFileConfig* SetupSettingsFile()
{
    const wxFileName file(SettingsFilePath());
    if (!wxDirExists(file.GetPath())) wxFileName::Mkdir(file.GetPath(), 0777, wxPATH_MKDIR_FULL);
    auto* config = new wxFileConfig(wxEmptyString, wxEmptyString, file.GetFullPath(), wxEmptyString,
                                    wxCONFIG_USE_LOCAL_FILE, wxConvAuto());
    // Set returns the previous configuration, which is deleted only after the new one is in place.
    // The returned pointer stays the global object, so callers must not delete it, and another
    // call to this function makes it invalid.
    delete wxConfigBase::Set(config);
    // Must follow Set, since the time-out keys are read through the global configuration.
    ApplyNetworkTimeouts();
    return config;
}

void ApplyNetworkTimeouts()
{
    auto seconds = [](const settings::IntKey& key) {
        long value = key.Read();
        // Bounding the value also keeps the product within an int: 3600 seconds become 3,600,000
        // ms. A stored 0 falls back to the default of 30 and is passed on as 30,000.
        if (value < 1 || value > 3600) value = key.fallback;
        return static_cast<int>(value * 1000);
    };
    qv_net_setTimeouts(seconds(settings::NetworkConnectTimeout), seconds(settings::NetworkFirstByteTimeout),
                       seconds(settings::NetworkIdleTimeout));
}

namespace settings {

namespace {

wxConfigBase* config() { return wxConfigBase::Get(); }

void flush(wxConfigBase* c) { c->Flush(); }

}  // namespace

bool BoolKey::Read() const
{
    wxConfigBase* c = config();
    return c != nullptr ? c->ReadBool(name, fallback) : fallback;
}

void BoolKey::Write(bool value) const
{
    if (wxConfigBase* c = config()) {
        c->Write(name, value);
        flush(c);
    }
}

long IntKey::Read() const
{
    wxConfigBase* c = config();
    return c != nullptr ? c->ReadLong(name, fallback) : fallback;
}

void IntKey::Write(long value) const
{
    if (wxConfigBase* c = config()) {
        c->Write(name, value);
        flush(c);
    }
}

wxString StringKey::Read() const
{
    wxConfigBase* c = config();
    return c != nullptr ? c->Read(name, wxString(fallback)) : wxString(fallback);
}

namespace {
void (*serviceHostsChanged)() = nullptr;
}

void SetServiceHostsChangedHook(void (*hook)()) { serviceHostsChanged = hook; }

void StringKey::Write(const wxString& value) const
{
    if (wxConfigBase* c = config()) {
        c->Write(name, value);
        flush(c);
    }
    // Held as a std::string so that the comparisons below go by text and not by pointer. The hook
    // runs after the flush, so it reads the new value, and it also runs when the value written
    // equals the old one.
    const std::string key = name;
    if (serviceHostsChanged != nullptr &&
        (key == ServiceHost.name || key == VESKOverride.name || key == CAFileKey.name))
        serviceHostsChanged();
}

long KeyLayout()
{
    long layout = KeyLayoutKey.Read();
    // The cast turns negative values into huge ones, so a single comparison rejects both sides: -1
    // and 4 both give 0, while 3 is kept.
    return static_cast<unsigned long>(layout) >= 4 ? 0 : layout;
}

void SetKeyLayout(long layout) { KeyLayoutKey.Write(layout); }

int Zoom()
{
    wxConfigBase* c = config();
    double zoom = c != nullptr ? c->ReadDouble("Zoom", 1.0) : 1.0;
    // Converting NaN, an infinity or a number beyond int's range to int is undefined, so such
    // values are caught before the cast. Within the limit 2.9 gives 2 and 0.5 gives 0, so callers
    // must apply their own range.
    if (!std::isfinite(zoom) || std::fabs(zoom) > 1.0e6) return 1;
    return static_cast<int>(std::trunc(zoom));
}

void SetZoom(int zoom)
{
    if (wxConfigBase* c = config()) {
        c->Write("Zoom", static_cast<long>(zoom));
        flush(c);
    }
}

bool Rotation(int* rotation)
{
    long value = RotationKey.Read();
    // On a value out of range the caller's variable is left untouched. A null pointer is accepted
    // and only tests whether the stored value is valid.
    if (value < 0 || value > 3) return false;
    if (rotation != nullptr) *rotation = static_cast<int>(value);
    return true;
}

void SetRotation(int rotation) { RotationKey.Write(rotation); }

namespace {

wxString documentsFolder() { return wxStandardPaths::Get().GetAppDocumentsDir(); }

wxString readFolder(const char* key)
{
    wxConfigBase* c = config();
    return c != nullptr ? c->Read(key, documentsFolder()) : documentsFolder();
}

void writeFolder(const char* key, const wxString& folder)
{
    if (wxConfigBase* c = config()) {
        c->Write(key, folder);
        flush(c);
    }
}

}  // namespace

wxString ScreenshotDirectory() { return readFolder("/LastUsed/ScreenshotDirectory"); }
void SetScreenshotDirectory(const wxString& folder) { writeFolder("/LastUsed/ScreenshotDirectory", folder); }
wxString CaptureDirectory() { return readFolder("/LastUsed/CaptureDirectory"); }
void SetCaptureDirectory(const wxString& folder) { writeFolder("/LastUsed/CaptureDirectory", folder); }

}  // namespace settings

bool AllowGameDebugging() { return settings::EpochEnable.Read() || qv_isSystemGame() == 0; }

}  // namespace qvhost

const qvhost::CrashEvent* sentry_before_send(const qvhost::CrashEvent* event, void*, void*)
{
    // Get(true) makes the toolkit's default configuration when none is set.
    wxConfigBase* c = wxConfigBase::Get(true);
    // Both fallbacks are true, so an event is dropped only when the setting is stored as off.
    bool send = c != nullptr ? c->ReadBool("SendCrashReport", true) : true;
    return send ? event : nullptr;
}
