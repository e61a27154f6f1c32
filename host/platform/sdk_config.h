// Where the developer kit (SDK) lives, and the simulator's own settings
// file with the keys every window reads.
//
// The SDK root comes from the key SDKRoot of "~/.Quorvane/config", else from
// the environment variable QUORVANE_SDK_PATH, else it is the folder four
// levels above the executable's folder. Its "Disk" folder plays the device's
// disk.
//
// The settings are one per-user ".ini" file (a wxFileConfig), made the
// toolkit's global configuration at start-up and written when it is deleted
// at exit or flushed by a writer.
#ifndef QV_HOST_APP_SDK_CONFIG_H
#define QV_HOST_APP_SDK_CONFIG_H

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/string.h>

#include "startup.h"

class QuorvaneConfig {
public:
    // Locates the SDK for the running executable.
    QuorvaneConfig();
    // Locates the SDK as if the executable were at executablePath.
    explicit QuorvaneConfig(const wxString& executablePath);

    // The one instance, built on first use.
    static QuorvaneConfig& Get();

    // Reads "~/.Quorvane/config"; true when it gave an SDK root.
    bool ReadConfigFromDisk();
    // The value with a leading "~" replaced by the home folder (when it is
    // longer than "~" alone); "" when no folder exists there.
    static wxString ExpandTilde(const wxString& value);

    // The root joined with sub when both are non-empty, else the root.
    wxString GetSDKPath(const wxString& sub = wxString()) const;
    // The simulated disk: "Disk" under the root.
    wxString GetVirtualDiskPath() const;
    // The configured data folder, else the absolute "Disk/Data" of the root.
    wxString GetDataPath() const;
    const wxArrayString& GetLibraryPaths() const { return libraryPaths_; }

    // The file read by ReadConfigFromDisk.
    static wxString ConfigFilePath();

private:
    void Locate(const wxString& executablePath);

    wxString sdkRoot_;
    wxString dataDir_;
    wxArrayString libraryPaths_;
};

// Whether the simulated disk folder exists; when not, "Virtual Disk Path Not
// Found: <path>" goes to the host log.
bool IsSDKPathValid();

namespace qvhost {

// The settings file: the user configuration folder (XDG, ~/.config), file
// "com.torvex.Quorvane Simulator.ini".
wxString SettingsFilePath();
// Makes the settings file the global configuration (deleting any set
// before) and returns it. The folder is created when missing.
wxFileConfig* SetupSettingsFile();
// Hands the network time-out settings to the runtime (SetupSettingsFile
// does so).
void ApplyNetworkTimeouts();

// The typed keys of the settings file and their defaults. Reading uses the
// global configuration (the toolkit makes a default one when none is set);
// writing flushes at once.
namespace settings {

struct BoolKey {
    const char* name;
    bool fallback;
    bool Read() const;
    void Write(bool value) const;
};
struct IntKey {
    const char* name;
    long fallback;
    long Read() const;
    void Write(long value) const;
};
struct StringKey {
    const char* name;
    const char* fallback;
    wxString Read() const;
    void Write(const wxString& value) const;
};

inline constexpr BoolKey SendCrashReport{"SendCrashReport", true};
inline constexpr IntKey MallocPoolSize{"MallocPoolSize", 0};
// The ceiling of the game heap in bytes while no pool is set (1 GiB; 0 or
// below reads as that default).
inline constexpr IntKey GameHeapLimit{"GameHeapLimit", 1073741824};
inline constexpr BoolKey EpochEnable{"Epoch.Enable", false};
inline constexpr StringKey ConsoleFont{"/Console/Font", ""};
inline constexpr StringKey VESKOverride{"/VESK/override", ""};
inline constexpr IntKey KeyLayoutKey{"KeyLayout", 0};
inline constexpr BoolKey PauseInBackground{"PauseInBackground", false};
inline constexpr StringKey SerialNumber{"SerialNumber", ""};
inline constexpr BoolKey SimulateDeviceAppearance{"SimulateDeviceAppearance", true};
inline constexpr BoolKey EnableDebugOverlay{"EnableDebugOverlay", true};
inline constexpr BoolKey HighlightScreenUpdates{"HighlightScreenUpdates", false};
inline constexpr BoolKey ShowSpriteCollisions{"ShowSpriteCollisions", false};
inline constexpr IntKey RotationKey{"Rotation", 0};
inline constexpr BoolKey ShowPerfWarning{"ShowPerfWarning", true};
inline constexpr BoolKey ShowElist{"ShowElist", true};
inline constexpr BoolKey ShowConsole{"ShowConsole", false};
inline constexpr BoolKey ShowDeviceControls{"ShowDeviceControls", true};
inline constexpr StringKey LastRelease{"/LastUsed/Release", ""};
inline constexpr StringKey LastQVXDirectory{"/LastUsed/QVXDirectory", ""};
inline constexpr StringKey NoticeDisplayedID{"/Noticor/displayedID", ""};
inline constexpr StringKey AnalyticsUUID{"Analytics/UUID", ""};
inline constexpr BoolKey AnalyticsAllowDataConnection{"Analytics/AllowDataConnection", true};
// Where usage signals go ("name" or "name:port"); empty sends none.
inline constexpr StringKey AnalyticsHost{"Analytics/Host", ""};
// Seconds a Lua frame may run before the runtime stops the game with an
// error; a value outside 1 to 86400 reads as the default.
inline constexpr IntKey FrameTimeLimit{"FrameTimeLimit", 10};

// The network time-outs in seconds (a value outside 1 to 3600 reads as the
// default): a connect with its TLS handshake, the first byte of an HTTP
// response, and the longest pause between bytes of a response or a write.
// Read when the settings file is set up.
inline constexpr IntKey NetworkConnectTimeout{"/Network/ConnectTimeout", 30};
inline constexpr IntKey NetworkFirstByteTimeout{"/Network/FirstByteTimeout", 30};
inline constexpr IntKey NetworkIdleTimeout{"/Network/IdleTimeout", 30};

// The hosts ("name" or "name:port") of the maker's pages and services the
// help, account and update commands reach; each empty by default, which
// turns its page or request off.
inline constexpr StringKey ManualHost{"/Hosts/Manual", ""};              // "/manual/simulator/"
inline constexpr StringKey RegistrationPageHost{"/Hosts/Registration", ""};  // "/register-simulator/"
inline constexpr StringKey PrivacyPageHost{"/Hosts/Privacy", ""};         // "/privacy"
inline constexpr StringKey ElistHost{"/Hosts/Elist", ""};                 // "/subscribe/"
inline constexpr StringKey NoticorHost{"/Hosts/Noticor", ""};             // "/updates/noticor.php"
inline constexpr StringKey WebsiteHost{"/Hosts/Website", ""};             // the update notice's fallback text
// The web service's host; "/VESK/override", where set, takes its place.
inline constexpr StringKey ServiceHost{"/Hosts/Service", ""};
// A PEM file of certificates trusted for TLS on top of the system's.
inline constexpr StringKey CAFileKey{"/Hosts/CAFile", ""};

// Called after every write of "/Hosts/Service", "/VESK/override" or
// "/Hosts/CAFile" (null: nothing is). The start-up installs the step that
// feeds them to the runtime, so a change holds from the next request on.
void SetServiceHostsChangedHook(void (*hook)());

// The malloc-pool size the "Malloc Pool" command writes when switching it on.
inline constexpr long kMallocPoolOnSize = 16645684;

// Keyboard layout 0 to 3; anything else (4 or more as unsigned) reads 0.
long KeyLayout();
void SetKeyLayout(long layout);
// Zoom 1, 2 or 3: stored as a number, read as a real and truncated toward
// zero (not range-limited here), written as an integer.
int Zoom();
void SetZoom(int zoom);
// Rotation 0 to 3: true with the value; false for any other stored value,
// which the caller ignores.
bool Rotation(int* rotation);
void SetRotation(int rotation);
// "/LastUsed/ScreenshotDirectory" and "/LastUsed/CaptureDirectory": default
// the user's documents folder for the application.
wxString ScreenshotDirectory();
void SetScreenshotDirectory(const wxString& folder);
wxString CaptureDirectory();
void SetCaptureDirectory(const wxString& folder);

}  // namespace settings

// True when Epoch.Enable is set or the running game is not a system game.
bool AllowGameDebugging();

}  // namespace qvhost

// The crash-report filter: the event while SendCrashReport (default true)
// holds, else null, which drops the report.
const qvhost::CrashEvent* sentry_before_send(const qvhost::CrashEvent* event, void* hint, void* closure);

#endif
