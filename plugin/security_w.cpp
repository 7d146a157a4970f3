/*
 * Decides whether a URL runs in trusting mode and keeps the settings for that in a text file.
 * SecurityMgr::Init loads the file, or takes over an older one from the runtime folder. CheckUrl
 * compares the URL with the site list through LocationMatches and either sets mode_ at once or
 * asks in a modal dialog, whose OK adds the URL to the list and saves. The options dialog edits a
 * copy of the settings and hands it back on OK. Reading and writing both work on path_ and
 * settings_, so Init has to come first.
 */
#include "plugin/security_w.h"

#include <algorithm>
#include <cstring>

#include "platform/dialog.h"
#include "platform/fs.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "plugin/plugutil_w.h"
#include "plugin/pluginmgr.h"
#include "plugin/ptrace.h"
#include "plugin/urlutil.h"

namespace {

// Lives in the Windows folder; this is the file that is written.
constexpr char kSettingsName[] = "PVZLVTN.INI";
// Looked for in the runtime folder when the Windows folder has no settings file.
constexpr char kOldSettingsName[] = "PREFS.INI";

// Ignores case, so "trustall" and "TrustAll" are the same word in the file.
bool SameWord(const std::string& a, const char* b) { return plat::lstrcmpiA(a.c_str(), b) == 0; }

// The words of a settings file: separated by white space (line ends included), ending at a blank, '='
// or '#'; '=' is a word of its own and '#' starts a comment to the end of the line.
class Words {
 public:
  Words(const char* text, size_t length) : s_(text, length) {}
  // "Security=TrustAll # note" gives "Security", "=" and "TrustAll", then false. At the end of the
  // text *word keeps its old value.
  bool Next(std::string* word) {
    // Goes round again after a comment, because blanks or another comment may follow it.
    for (;;) {
      while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] != '#') break;
      while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
    }
    const size_t start = pos_;
    if (s_[pos_] == '=') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && !IsBlank(s_[pos_]) && s_[pos_] != '=' && s_[pos_] != '#') ++pos_;
    }
    *word = s_.substr(start, pos_ - start);
    return true;
  }
  // The rest of the line, without the blanks around it.
  std::string RestOfLine() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    const size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
    size_t end = pos_;
    while (end > start && (s_[end - 1] == ' ' || s_[end - 1] == '\t')) --end;
    return s_.substr(start, end - start);
  }

 private:
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
  std::string s_;
  size_t pos_ = 0;
};

// Changes ASCII letters only, so the comparison does not depend on the system's locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// The cast keeps bytes above 127 from counting as negative and so as control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

// The C library's error number for a file that could not be created.
int32_t ErrnoOf(plat::DWORD error) {
  switch (error) {
    case plat::ERROR_FILE_NOT_FOUND:
    case plat::ERROR_PATH_NOT_FOUND: return 2;    // ENOENT
    case plat::ERROR_ACCESS_DENIED: return 13;    // EACCES
    case plat::ERROR_TOO_MANY_OPEN_FILES: return 24;  // EMFILE
    default: return 5;                            // EIO
  }
}

std::string WindowsFolderPath(const char* name) {
  char folder[plat::MAX_PATH];
  // An empty result tells Init that there is no place for the settings.
  if (!plat::GetWindowsDirectoryA(folder, sizeof folder)) return {};
  return std::string(folder) + "//" + name;
}

}  // namespace

// Tries two ways to match. The location may be a prefix of the URL, ignoring ASCII case and
// control characters, or its host may start with '*' and the rest be the end of the URL's host. An
// empty location matches nothing.
bool LocationMatches(const char* location, const char* url) {
  if (!location || !url || !*location) return false;
  // Prefix, compared as UrlEquals compares.
  const char* l = location;
  const char* u = url;
  // The last character matched; it shows below whether the location itself ended with a separator.
  char last = 0;
  for (;;) {
    while (*l && IsControl(*l)) ++l;
    while (*u && IsControl(*u)) ++u;
    if (!*l) break;
    if (!*u || Lower(*l) != Lower(*u)) {
      // A null pointer marks the failed prefix, so the end test is skipped and the host pattern is
      // tried.
      u = nullptr;
      break;
    }
    last = *l;
    ++l;
    ++u;
  }
  if (u) {
    while (*u && IsControl(*u)) ++u;
    // The match must end where the URL's own text ends a part, so that "http://good.com" does not
    // trust "http://good.com.evil.net/".
    if (last == '/' || last == '\\' || !*u || std::strchr("/\\:?#", *u)) return true;
  }
  char host[512];
  UrlGetHost(location, host, sizeof host);
  if (host[0] != '*') return false;
  char url_host[512];
  UrlGetHost(url, url_host, sizeof url_host);
  const size_t n = std::strlen(host + 1), m = std::strlen(url_host);
  return n <= m && std::memcmp(url_host + m - n, host + 1, n) == 0;
}

// Starts from the caller's values and lets the file replace them. A missing file is no error: the
// older file is tried, and without that one the caller's values stand.
int32_t SecurityMgr::Init(PluginMgrBase* manager, int32_t mode, int32_t security, bool warn_trusted,
                          bool warn_non_trusted) {
  manager_ = manager;
  mode_ = mode;
  settings_ = SecuritySettings{};
  settings_.security = security;
  settings_.warn_trusted = warn_trusted;
  settings_.warn_non_trusted = warn_non_trusted;
  path_ = WindowsFolderPath(kSettingsName);
  if (path_.empty()) return kPlugFailed;
  const int32_t read = ReadSecuritySettings();
  // kPlugWrongLength is how ReadSecuritySettings says that there is no file; success and real
  // failures both end here.
  if (read != kPlugWrongLength) return read;

  char runtime[plat::MAX_PATH] = "";
  if (manager_->GetRuntimePath(runtime, sizeof runtime) <= 0) return 0;
  // The result is ignored, since the call also fails when the folder is already there.
  plat::CreateDirectoryA(runtime, nullptr);
  const std::string settings_path = path_;
  // Reading the older file can change some settings before it fails, so the values are saved for
  // the way back.
  const SecuritySettings defaults = settings_;
  // ReadSecuritySettings works on path_, so the member is pointed at the older file for one read
  // and set back on both ways out.
  path_ = std::string(runtime) + kOldSettingsName;
  if (ReadSecuritySettings() != 0) {
    path_ = settings_path;
    settings_ = defaults;
    return 0;
  }
  const std::string old_path = path_;
  path_ = settings_path;
  settings_.warn_trusted = false;
  const int32_t written = WriteSecuritySettings();
  // The older file goes only after the new one is written, so a failed write leaves it for the
  // next Init.
  if (written == 0) plat::DeleteFileA(old_path.c_str());
  TracePrint("SecurityMgr::Init -- migrated %s", old_path);
  return written;
}

// Loads the whole file into a movable block and parses it. Gives 0, kPlugWrongLength for a missing
// file without showing a box, or a failure the user has already been told about.
int32_t SecurityMgr::ReadSecuritySettings() {
  if (path_.empty()) {
    manager_->DisplayError(0, 3, 7, path_.c_str());
    return kPlugFailed;
  }
  plat::HANDLE file = plat::CreateFileA(path_.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ, nullptr,
                                        plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, 0);
  if (file == plat::INVALID_HANDLE_VALUE) {
    const plat::DWORD error = plat::GetLastError();
    if (error == plat::ERROR_FILE_NOT_FOUND || error == plat::ERROR_PATH_NOT_FOUND) return kPlugWrongLength;
    manager_->DisplayError(0, 3, 7, path_.c_str());
    return kPlugFailed;
  }
  const plat::DWORD size = plat::GetFileSize(file, nullptr);
  // Stays 0 until the allocation succeeds, which tells the failure branch whether there is a block
  // to free.
  plat::HGLOBAL block = 0;
  void* text = nullptr;
  // The order of the tests matters: an invalid size is the largest 32-bit number, and adding 1
  // would wrap it to 0. The extra byte also keeps an empty file from asking for a block of no
  // bytes.
  if (size == plat::INVALID_FILE_SIZE || MemUtlAlloc(&block, size + 1, true) != 0 || MemUtlLock(block, &text) != 0) {
    plat::CloseHandle(file);
    if (block) MemUtlFree(block);
    manager_->DisplayError(4, 3, 7, path_.c_str());
    return kPlugFailed;
  }
  plat::DWORD got = 0;
  // Fewer bytes than the file's size count as a failure, so a partly read list is not parsed.
  const bool ok = plat::ReadFile(file, text, size, &got, nullptr) && got == size;
  plat::CloseHandle(file);
  int32_t result = kPlugFailed;
  if (ok) result = ParseSecuritySettings(static_cast<const char*>(text), size);
  else manager_->DisplayError(0, 3, 7, path_.c_str());
  // The parser works on its own copy of the text, so the block can go now, the lock before the
  // memory.
  MemUtlUnlock(block);
  MemUtlFree(block);
  return result;
}

// Expects "VERSION 2" first and then "name = value" entries in any order. For a repeated switch
// the last value wins, and a switch that is not named keeps the value it had. Parsing stops at the
// first word that does not fit.
int32_t SecurityMgr::ParseSecuritySettings(const char* text, size_t length) {
  Words words(text ? text : "", text ? length : 0);
  std::string word;
  // Shows at most 99 characters of the offending word and passes the code on as the result.
  auto fail = [&](int32_t code, const std::string& what) {
    manager_->DisplayError(code, 3, 8, what.substr(0, 99).c_str());
    return code;
  };
  if (!words.Next(&word) || !SameWord(word, "VERSION")) return fail(kSecurityBadVersion, word);
  if (!words.Next(&word) || word != "2") return fail(kSecurityBadVersion, word);
  while (words.Next(&word)) {
    const std::string name = word;
    const bool is_security = SameWord(name, "Security");
    const bool is_warn_non = SameWord(name, "WarnNonTrusted");
    const bool is_warn = SameWord(name, "WarnTrusted");
    const bool is_site = SameWord(name, "TrustedSite");
    if (!is_security && !is_warn_non && !is_warn && !is_site) return fail(kSecurityUnknownWord, name);
    if (!words.Next(&word) || word != "=") return fail(kSecurityUnknownWord, word);
    if (is_site) {
      // Takes the rest of the line instead of the next word, because an address may contain '=' or
      // '#'.
      const std::string site = words.RestOfLine();
      // New sites go to the front and covered ones are dropped, so the list need not have the
      // file's order or length.
      if (!site.empty()) AddTrustedSite(site.c_str());
      continue;
    }
    if (!words.Next(&word)) return fail(kSecurityUnknownWord, word);
    if (is_security) {
      if (SameWord(word, "TrustOnlyListed")) settings_.security = kTrustOnlyListed;
      else if (SameWord(word, "TrustAll")) settings_.security = kTrustAll;
      else return fail(kSecurityUnknownWord, word);
    } else {
      bool on;
      if (SameWord(word, "ON")) on = true;
      else if (SameWord(word, "OFF")) on = false;
      else return fail(kSecurityUnknownWord, word);
      (is_warn ? settings_.warn_trusted : settings_.warn_non_trusted) = on;
    }
  }
  return 0;
}

// Sorts the site list in place, then replaces the file. The words written here must stay the ones
// ParseSecuritySettings knows, or the next Init fails on its own file.
int32_t SecurityMgr::WriteSecuritySettings() {
  std::stable_sort(settings_.sites.begin(), settings_.sites.end(),
                   [](const std::string& a, const std::string& b) { return plat::lstrcmpiA(a.c_str(), b.c_str()) < 0; });
  std::string text = "# Security settings:\n";
  text += "VERSION 2\n";
  text += std::string("Security = ") + (settings_.security == kTrustAll ? "TrustAll" : "TrustOnlyListed") + "\n";
  text += std::string("WarnNonTrusted = ") + (settings_.warn_non_trusted ? "ON" : "OFF") + "\n";
  text += std::string("WarnTrusted = ") + (settings_.warn_trusted ? "ON" : "OFF") + "\n";
  for (const std::string& site : settings_.sites) text += "TrustedSite = " + site + "\n";
  // CREATE_ALWAYS empties the file, so a shorter list leaves no old lines behind.
  plat::HANDLE file = plat::CreateFileA(path_.c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS,
                                        plat::FILE_ATTRIBUTE_NORMAL, 0);
  if (file == plat::INVALID_HANDLE_VALUE) {
    manager_->DisplayError(ErrnoOf(plat::GetLastError()), 2, 9, path_.c_str());
    return kPlugFailed;
  }
  plat::DWORD written = 0;
  const bool wrote = plat::WriteFile(file, text.data(), static_cast<plat::DWORD>(text.size()), &written, nullptr) &&
                     written == text.size();
  // CloseHandle stands first so that it runs even after a failed write, and its own failure counts
  // as one too.
  if (!plat::CloseHandle(file) || !wrote) {
    manager_->DisplayError(0, 3, 9, path_.c_str());
    return kPlugFailed;
  }
  return 0;
}

void SecurityMgr::AddTrustedSite(const char* text) {
  if (!text || !*text) return;
  for (const std::string& site : settings_.sites)
    if (LocationMatches(site.c_str(), text)) return;
  settings_.sites.insert(settings_.sites.begin(), text);
}

bool SecurityMgr::IsTrusted(const char* url) const {
  for (const std::string& site : settings_.sites)
    if (LocationMatches(site.c_str(), url)) return true;
  return false;
}

// Gives 0 when loading may go on, which does not mean that the URL is trusted: the outcome is in
// mode_. Other results come from ShowSecurityDialog.
int32_t SecurityMgr::CheckUrl(const char* url) {
  if (manager_->IsMapFileContent(url)) return 0;
  // Once the dialog has come up, the mode stays as it was left and no further question is asked.
  if (dialog_shown_) return 0;
  // A listed site is trusted under either setting; an unlisted one is trusted unless the setting
  // is kTrustOnlyListed.
  const int32_t candidate =
      IsTrusted(url) ? kTrusting : (settings_.security == kTrustOnlyListed ? kNonTrusting : kTrusting);
  // The top bit says that the key is down at this moment. Holding Ctrl brings up the dialog
  // whatever the warning settings are.
  const bool ctrl = (plat::GetAsyncKeyState(plat::VK_CONTROL) & 0x8000) != 0;
  const bool ask = ctrl || (settings_.warn_trusted && candidate == kTrusting) ||
                   (settings_.warn_non_trusted && show_dialog_ && candidate == kNonTrusting);
  if (!ask) {
    mode_ = candidate;
    return 0;
  }
  return ShowSecurityDialog(url);
}

// ---- Dialogs ------------------------------------------------------------------------------------------

namespace {

// The numbers from here to 308 are control ids and must agree with the dialog templates in the
// plug-in's resources.
constexpr int kUrlField = 202;
constexpr int kOptionsButton = 201;
constexpr int kTrustListed = 301;
constexpr int kTrustAllButton = 302;
constexpr int kWarnTrustedBox = 303;
constexpr int kSiteList = 304;
constexpr int kSiteField = 305;
constexpr int kAddSite = 306;
constexpr int kDeleteSite = 307;
constexpr int kModifySite = 308;

// Lives on the stack of ShowSecurityDialog, which is long enough because the dialog is modal.
struct SecurityDialog {
  SecurityMgr* security;
  const char* url;
};

struct OptionsDialog {
  SecurityMgr* security;
  const char* url;
  // The dialog changes this copy, so Cancel leaves the manager's settings as they were.
  SecuritySettings copy;
};

// Both dialog classes are the system dialog class under their own names.
void RegisterDialogClass(const char* name) {
  plat::WNDCLASSA wc{};
  // The class is registered once; later dialogs find it here.
  if (plat::GetClassInfoA(PluginModule(), name, &wc)) return;
  if (!plat::GetClassInfoA(0, "#32770", &wc)) return;
  // The class is registered for the plug-in's module, where the test above looks for it.
  wc.hInstance = PluginModule();
  wc.lpszClassName = name;
  plat::RegisterClassA(&wc);
}

// The pointer is null until WM_INITDIALOG has stored it, and earlier messages do occur, so callers
// must test it.
template <class T>
T* Context(plat::HWND dialog) {
  return reinterpret_cast<T*>(plat::GetWindowLongPtrA(dialog, plat::DWLP_USER));
}

std::string ItemText(plat::HWND dialog, int id) {
  // A longer text is cut to 1023 characters.
  char buffer[1024];
  plat::GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
  return buffer;
}

std::string ListText(plat::HWND list, int index) {
  const plat::LRESULT n = plat::SendMessageA(list, plat::LB_GETTEXTLEN, static_cast<plat::WPARAM>(index), 0);
  if (n < 0) return {};
  // LB_GETTEXT also writes a terminator, so there is room for one more character, which the resize
  // below takes off again.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  plat::SendMessageA(list, plat::LB_GETTEXT, static_cast<plat::WPARAM>(index), reinterpret_cast<plat::LPARAM>(text.data()));
  text.resize(static_cast<size_t>(n));
  return text;
}

// Adds the text of the site field to the list box and selects it. An empty text or one already
// listed changes nothing; -1 makes the search cover the whole list, and it ignores case.
void AddFromField(plat::HWND dialog) {
  const std::string text = ItemText(dialog, kSiteField);
  plat::HWND list = plat::GetDlgItem(dialog, kSiteList);
  if (text.empty() ||
      plat::SendMessageA(list, plat::LB_FINDSTRINGEXACT, static_cast<plat::WPARAM>(-1),
                         reinterpret_cast<plat::LPARAM>(text.c_str())) != plat::LB_ERR)
    return;
  // The answer is the place the entry got, which in a sorted list box need not be the last.
  const plat::LRESULT at = plat::SendMessageA(list, plat::LB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(text.c_str()));
  plat::SendMessageA(list, plat::LB_SETCURSEL, static_cast<plat::WPARAM>(at), 0);
}

// Deletes the selected entry and selects the next one, or the last. Gives whether one was selected.
bool DeleteSelected(plat::HWND dialog) {
  plat::HWND list = plat::GetDlgItem(dialog, kSiteList);
  const plat::LRESULT sel = plat::SendMessageA(list, plat::LB_GETCURSEL, 0, 0);
  if (sel == plat::LB_ERR) return false;
  // The answer is the number of entries left. Deleting entry 2 of three leaves 2, so entry 1 is
  // selected; deleting entry 0 selects the new entry 0.
  const plat::LRESULT left = plat::SendMessageA(list, plat::LB_DELETESTRING, static_cast<plat::WPARAM>(sel), 0);
  if (left > 0) plat::SendMessageA(list, plat::LB_SETCURSEL, static_cast<plat::WPARAM>(sel < left ? sel : left - 1), 0);
  return true;
}

plat::INT_PTR OptionsProc(plat::HWND dialog, plat::UINT message, plat::WPARAM wparam, plat::LPARAM lparam) {
  if (message == plat::WM_INITDIALOG) {
    auto* ctx = reinterpret_cast<OptionsDialog*>(lparam);
    // Stored for the later messages, which no longer carry the pointer in lparam.
    plat::SetWindowLongPtrA(dialog, plat::DWLP_USER, lparam);
    plat::CheckDlgButton(dialog, kTrustAllButton, ctx->copy.security == kTrustAll ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    plat::CheckDlgButton(dialog, kTrustListed, ctx->copy.security == kTrustAll ? plat::BST_UNCHECKED : plat::BST_CHECKED);
    plat::CheckDlgButton(dialog, kWarnTrustedBox, ctx->copy.warn_trusted ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    for (const std::string& site : ctx->copy.sites)
      plat::SendDlgItemMessageA(dialog, kSiteList, plat::LB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(site.c_str()));
    // The URL in question is put in the field, so that one press of the add button lists it.
    plat::SetDlgItemTextA(dialog, kSiteField, ctx->url ? ctx->url : "");
    return plat::TRUE_;
  }
  if (message != plat::WM_COMMAND) return plat::FALSE_;
  OptionsDialog* ctx = Context<OptionsDialog>(dialog);
  // Commands that come before WM_INITDIALOG have no context to work on.
  if (!ctx) return plat::FALSE_;
  const int id = plat::LOWORD(wparam);
  const int code = plat::HIWORD(wparam);
  plat::HWND list = plat::GetDlgItem(dialog, kSiteList);
  switch (id) {
    case kSiteList:
      if (code == plat::LBN_SELCHANGE) {
        const plat::LRESULT sel = plat::SendMessageA(list, plat::LB_GETCURSEL, 0, 0);
        // The chosen entry goes to the field, where it can be changed before the modify button is
        // pressed.
        if (sel != plat::LB_ERR) plat::SetDlgItemTextA(dialog, kSiteField, ListText(list, static_cast<int>(sel)).c_str());
      }
      return plat::TRUE_;
    case kAddSite:
      AddFromField(dialog);
      return plat::TRUE_;
    case kDeleteSite:
      DeleteSelected(dialog);
      return plat::TRUE_;
    case kModifySite:
      // A change is a deletion followed by an addition, so without a selected entry nothing
      // happens.
      if (DeleteSelected(dialog)) AddFromField(dialog);
      return plat::TRUE_;
    case plat::IDOK: {
      // warn_non_trusted has no control in this dialog and passes through the copy unchanged.
      SecuritySettings& s = ctx->copy;
      s.security = plat::IsDlgButtonChecked(dialog, kTrustAllButton) == plat::BST_CHECKED ? kTrustAll : kTrustOnlyListed;
      s.warn_trusted = plat::IsDlgButtonChecked(dialog, kWarnTrustedBox) == plat::BST_CHECKED;
      // The list box holds the edited list, so the copy is filled again from it.
      s.sites.clear();
      const auto n = static_cast<int>(plat::SendMessageA(list, plat::LB_GETCOUNT, 0, 0));
      for (int i = 0; i < n; ++i) s.sites.push_back(ListText(list, i));
      // The settings must be handed over before the write, which takes its text from the manager's
      // own settings. A failed write shows its own box, and this dialog closes in either case.
      ctx->security->SetSettings(s);
      ctx->security->WriteSecuritySettings();
      plat::EndDialog(dialog, plat::IDOK);
      return plat::TRUE_;
    }
    case plat::IDCANCEL:
      plat::EndDialog(dialog, plat::IDCANCEL);
      return plat::TRUE_;
    default:
      return plat::FALSE_;
  }
}

plat::INT_PTR SecurityProc(plat::HWND dialog, plat::UINT message, plat::WPARAM wparam, plat::LPARAM lparam) {
  if (message == plat::WM_CTLCOLORDLG || message == plat::WM_CTLCOLORSTATIC) {
    // The dialog and its texts stand on light grey.
    plat::SetBkColor(static_cast<plat::HDC>(wparam), plat::RGB(192, 192, 192));
    // For colour messages a dialog procedure gives back the brush itself, not TRUE. A stock brush
    // need not be deleted.
    return static_cast<plat::INT_PTR>(plat::GetStockObject(plat::LTGRAY_BRUSH));
  }
  if (message == plat::WM_INITDIALOG) {
    plat::SetWindowLongPtrA(dialog, plat::DWLP_USER, lparam);
    // The text is never null, because ShowSecurityDialog puts an empty string in its place.
    plat::SetDlgItemTextA(dialog, kUrlField, reinterpret_cast<SecurityDialog*>(lparam)->url);
    return plat::TRUE_;
  }
  if (message != plat::WM_COMMAND) return plat::FALSE_;
  SecurityDialog* ctx = Context<SecurityDialog>(dialog);
  if (!ctx) return plat::FALSE_;
  switch (plat::LOWORD(wparam)) {
    case plat::IDOK:
    case plat::IDCANCEL:
      // The button's id becomes the answer that ShowSecurityDialog looks at.
      plat::EndDialog(dialog, plat::LOWORD(wparam));
      return plat::TRUE_;
    case kOptionsButton:
      // The options open on top of this dialog, which stays up afterwards: the question about the
      // URL still needs its own answer.
      EditSecurityDialog(dialog, ctx->security, ctx->url);
      return plat::TRUE_;
    default:
      return plat::FALSE_;
  }
}

}  // namespace

// Gives the id of the button that closed the dialog, or -1 without a manager or when the dialog
// cannot be made. The context can live on the stack because the call returns only after the dialog
// has closed.
intptr_t EditSecurityDialog(plat::HWND owner, SecurityMgr* security, const char* url) {
  if (!security) return -1;
  RegisterDialogClass("EDIT_SECURITY_DLG");
  OptionsDialog ctx{security, url, security->settings()};
  return plat::DialogBoxParamA(PluginModule(), plat::MAKEINTRESOURCEA(300), owner, OptionsProc,
                               reinterpret_cast<plat::LPARAM>(&ctx));
}

int32_t SecurityMgr::ShowSecurityDialog(const char* url) {
  // Set before the dialog opens, because its message loop may lead to another CheckUrl, which must
  // not bring up a second dialog.
  dialog_shown_ = true;
  RegisterDialogClass("SHOW_SECURITY_DLG");
  plat::HWND owner = FindThreadTopWindow();
  if (owner) plat::SetForegroundWindow(owner);
  SecurityDialog ctx{this, url ? url : ""};
  const plat::INT_PTR answer = plat::DialogBoxParamA(PluginModule(), plat::MAKEINTRESOURCEA(200), owner, SecurityProc,
                                                     reinterpret_cast<plat::LPARAM>(&ctx));
  TracePrint("SecurityMgr::ShowSecurityDialog -- answer %d for %s", static_cast<int32_t>(answer), ctx.url);
  // Anything but OK refuses the URL, including the -1 of a dialog that could not be created, and
  // leaves mode_ alone.
  if (answer != plat::IDOK) return kPlugSecurity;
  mode_ = kTrusting;
  // Comes after the dialog has closed, so the URL joins the list as the options dialog may have
  // left it. The save that follows covers both changes.
  AddTrustedSite(ctx.url);
  // When saving fails the caller gets the error, though mode_ is already trusting.
  return WriteSecuritySettings();
}
