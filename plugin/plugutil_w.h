// The plug-in's error box, its feature-flag word, movable-memory wrappers and the MIME-type test.
#pragma once
#include <cstdint>

#include "platform/core.h"

// The plug-in's own resources (its string table, dialogs 200 and 300), whose ids overlap the runtime's.
plat::HMODULE PluginModule();

// The error box every error the user must see goes through: caption = string 1000 + caption, header =
// string 2000 + header (either missing: no box, 0). With caption 3 and a code above 0 the code text is
// string 3000 + code (missing: no box, 0), otherwise empty. The message is header, a blank line, code text
// and detail (at most 511 characters). Without an owner the first visible top-level window of the thread
// owns the task-modal warning box. Gives the box's answer.
int DISPLAY_ERROR(plat::HWND owner, int32_t code, int32_t caption, int32_t header, const char* detail);

// The first visible top-level window of the current thread, 0 when there is none.
plat::HWND FindThreadTopWindow();

// Feature-flag word: 0x400 at load; bit 0x2000 is the fast-streaming feature.
constexpr uint32_t kFeatureFastStreaming = 0x2000;
uint32_t FeatureFlags();
void SetFeatureFlags(uint32_t flags);
void SetVorlindFlag();

// 1 for every type: the plug-in takes whatever the browser sends it.
int MimeTypeMatches(const char* mime_type, const char* expected);

// Movable memory: 0 for success, -1 for failure (MemUtlAlloc then clears the handle).
int32_t MemUtlAlloc(plat::HGLOBAL* handle, uint32_t bytes, bool zeroed);
int32_t MemUtlFree(plat::HGLOBAL handle);
int32_t MemUtlReAlloc(plat::HGLOBAL handle, plat::HGLOBAL* out, uint32_t bytes);
int MemUtlIsDiscarded(plat::HGLOBAL handle);
int32_t MemUtlLock(plat::HGLOBAL handle, void** pointer);
int32_t MemUtlUnlock(plat::HGLOBAL handle);
