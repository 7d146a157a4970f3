// Whether a file's extension is one of the patterns of an Open-dialog filter text ("Movies|*.abc;*.def|").
#pragma once
#include <cstdint>

struct FileSpec;

// Builds "*." and the spec's extension in lower case and looks for it followed by "|", then by ";", in the
// filter text: 0 when either form is found, 1 when neither is (also for a missing spec or filter).
int32_t MediaFilterMatches(FileSpec* spec, const char* filter);
// The same for an extension given as text.
int32_t MediaFilterMatchesExtension(const char* extension, const char* filter);
