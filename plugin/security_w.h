// The security manager: decides for each map file whether its piece runs trusting or non-trusting, from
// the user's settings and trusted locations, asks the user (dialog 200, with the options dialog 300)
// when the settings say so, and keeps the settings in "PVZLVTN.INI" in the Windows folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core.h"

class PluginMgrBase;

// Settings words.
constexpr int32_t kTrustAll = 0;
constexpr int32_t kTrustOnlyListed = 1;
// Errors of the settings file (shown with caption 3, header 8 and the offending word).
constexpr int32_t kSecurityUnknownWord = 1005;
constexpr int32_t kSecurityBadVersion = 1007;

// The settings that the options dialog edits a copy of.
struct SecuritySettings {
  int32_t security = kTrustOnlyListed;
  bool warn_trusted = false;
  bool warn_non_trusted = true;
  std::vector<std::string> sites;  // newest first; sorted when written
};

class SecurityMgr {
 public:
  explicit SecurityMgr(PluginMgrBase* manager) : manager_(manager) {}

  // Takes the initial settings, then reads the settings file; when there is none, migrates the older
  // runtime folder's "PREFS.INI" once (WarnTrusted then OFF). Gives 0, or the reading's error.
  int32_t Init(PluginMgrBase* manager, int32_t mode, int32_t security, bool warn_trusted, bool warn_non_trusted);

  void SetSecurityMode(int32_t mode) { mode_ = mode; }
  int32_t GetSecurityMode() const { return mode_; }
  void SetSecurity(int32_t security) { settings_.security = security; }
  int32_t GetSecurity() const { return settings_.security; }
  void SetWarnTrusted(bool on) { settings_.warn_trusted = on; }
  bool GetWarnTrusted() const { return settings_.warn_trusted; }
  void SetWarnNonTrusted(bool on) { settings_.warn_non_trusted = on; }
  bool GetWarnNonTrusted() const { return settings_.warn_non_trusted; }
  // Cleared when the map file says BYPASSSECURITYDIALOG=true.
  void SetShowDialog(bool on) { show_dialog_ = on; }
  bool GetShowDialog() const { return show_dialog_; }
  const SecuritySettings& settings() const { return settings_; }
  void SetSettings(const SecuritySettings& s) { settings_ = s; }
  const std::string& path() const { return path_; }
  void SetPath(const std::string& path) { path_ = path; }

  // Decides the mode for a map file's URL, asking the user when the settings say so. 0, -13 when the user
  // cancels, or the result of writing the settings after an OK.
  int32_t CheckUrl(const char* url);
  // Not added when a listed location already matches the text; else the newest entry.
  void AddTrustedSite(const char* text);
  bool IsTrusted(const char* url) const;

  // The file at path(): 0, -14 when it is missing (no box), -1 after a box, or a parse error.
  int32_t ReadSecuritySettings();
  // 0, kSecurityBadVersion or kSecurityUnknownWord (with the box); settings read before an error stay.
  int32_t ParseSecuritySettings(const char* text, size_t length);
  // Sorts the locations and writes the file: 0, or -1 after a box.
  int32_t WriteSecuritySettings();

 private:
  int32_t ShowSecurityDialog(const char* url);

  PluginMgrBase* manager_;
  int32_t mode_ = 1;  // NON_TRUSTING
  SecuritySettings settings_;
  bool show_dialog_ = true;
  bool dialog_shown_ = false;
  std::string path_;
};

// Whether a trusted location matches a URL: the URL begins with the location's text (compared as
// UrlEquals does) and the match ends at the URL's end, where the URL goes on with '/', '\', ':', '?' or
// '#', or after a location ending in '/' or '\'; or the location's host begins with '*' and the URL's
// host ends with the rest of it ("*" alone matches every host).
bool LocationMatches(const char* location, const char* url);

// The options dialog over a copy of the manager's settings; "Save Settings" copies them back and writes
// the file. url fills the location field. Gives the dialog's result.
intptr_t EditSecurityDialog(plat::HWND owner, SecurityMgr* security, const char* url);
