// The host's QelBrowser interface: a module asks for a URL to be shown in the user's web browser.
//
// Only http: and https: URLs are taken. There is no DDE here, so no running browser ever answers a
// conversation and the URL always goes to a newly started browser: the program [Browser] open of the
// installation's settings file names (an argument vector, as [Programs] values are), else xdg-open. The
// URL is one more argument of that vector; nothing reaches a shell or a joined command line.
//
//   [Browser]
//   open = /usr/bin/firefox --new-tab
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modules/services.h"

constexpr ModuleResult kBrowserNotFound = 0x80040014;

// What stands for the association's browser record.
struct BrowserRecord {
  uint32_t ddeFlag = 0;           // 1 when a browser answered a DDE conversation; never here
  std::string service;            // the DDE service name
  std::vector<std::string> argv;  // the browser's argument vector, the URL not yet added
};

// Reduces a command line in place to its first token: blanks and tabs skipped, a token in double quotes
// runs to the closing quote (or the end) without the quotes, any other to the next blank or tab.
void FirstCommandToken(char* text);

// 1 and the record when a browser is configured or xdg-open is there, else 0 with an empty record.
int32_t FindBrowser(BrowserRecord* record);
// Always 0: no DDE server answers on this system.
int32_t BrowserDdeRequest(const char* service, const char* topic, const char* item);
// 1 when the browser was started with the URL as its last argument.
int32_t LaunchBrowser(const BrowserRecord& record, const char* url);
// 1 for a URL whose scheme is http: or https: (without case).
int32_t BrowserUrlAllowed(const char* url);

// Slot 3 of QelBrowser: 0 when the browser was started; 0x80040001 for a missing or refused URL;
// 0x80040014 when no browser is found or it could not be started.
ModuleResult QelBrowserOpenUrl(const void* self, const char* url);
