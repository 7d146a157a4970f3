// Opening a URL in the user's web browser for a module (see qelbrowser.h).
#include "modules/qelbrowser.h"

#include <strings.h>

#include <cstring>

#include "platform/ipc.h"
#include "platform/shellexec.h"

namespace {
// Accepts a URL by its scheme, settles on an argument vector for the browser and spawns it with
// the URL appended as one more element. QelBrowserOpenUrl runs these steps in that order and stops
// at the first failure; the BrowserRecord on its stack is the only state handed from one to the
// next.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

void FirstCommandToken(char* text) {
  if (!text) return;
  const char* p = text;
  while (IsBlank(*p)) ++p;
  const char* end;
  if (*p == '"') {
    ++p;
    end = std::strchr(p, '"');
    if (!end) end = p + std::strlen(p);
  } else {
    end = p;
    while (*end && !IsBlank(*end)) ++end;
  }
  const size_t n = static_cast<size_t>(end - p);
  // Source and destination lie in the same buffer, hence memmove. The token is no longer than the
  // text it came from, so the terminator fits: "a b" c in quotes becomes a b.
  std::memmove(text, p, n);
  text[n] = '\0';
}

int32_t BrowserDdeRequest(const char*, const char*, const char*) { return 0; }

int32_t FindBrowser(BrowserRecord* record) {
  *record = BrowserRecord{};
  std::vector<std::string> argv;
  if (!plat::shellexec::Lookup("Browser", "open", &argv) || argv.empty()) {
    const std::string opener = plat::shellexec::DocumentOpener();
    if (opener.empty()) return 0;
    argv = {opener};
  }
  // The service a DDE conversation would be tried under: the program's name without folder or extension.
  std::string base = argv[0].substr(argv[0].find_last_of('/') + 1);
  // A leading dot is kept, so .web stays whole while web.bin becomes web.
  if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  if (BrowserDdeRequest(base.c_str(), "WWW_OpenURL", nullptr)) record->ddeFlag = 1;
  record->service = base;
  record->argv = std::move(argv);
  return 1;
}

int32_t LaunchBrowser(const BrowserRecord& record, const char* url) {
  if (record.argv.empty() || !url) return 0;
  std::vector<std::string> argv = record.argv;
  argv.emplace_back(url);
  return plat::ipc::SpawnUnconnected(argv, "") >= 0 ? 1 : 0;
}

int32_t BrowserUrlAllowed(const char* url) {
  if (!url) return 0;
  // The colon is part of the comparison, so httpx: is refused.
  return strncasecmp(url, "http:", 5) == 0 || strncasecmp(url, "https:", 6) == 0 ? 1 : 0;
}

ModuleResult QelBrowserOpenUrl(const void*, const char* url) {
  if (!BrowserUrlAllowed(url)) return kModuleFailed;
  BrowserRecord record;
  if (!FindBrowser(&record)) return kBrowserNotFound;
  return LaunchBrowser(record, url) ? kModuleOk : kBrowserNotFound;
}
