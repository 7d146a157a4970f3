// Icon file specs: the file an icon names in one of its properties (an expression, normally a quoted
// path, so that a piece can compute it), overridden while the piece runs by the icon's system variable
// 8438; turned into a runtime FileSpec, tested for a URL, and written back as a new quoted path.
#pragma once
#include <cstdint>
#include <string>

#include "base/fspglue.h"

constexpr uint16_t kFileNameOverrideVariable = 8438;
// The longest path stored back into a property, and the literal that holds it quoted.
constexpr int32_t kStoredPathMax = 410;
constexpr int32_t kQuotedPathSize = 512;

struct IconFileSpec {
  uint32_t icon = 0;
  uint16_t property = 0;
};

// A file-spec descriptor {kind, value} of the spec layer's descriptor interface.
struct SpecDescriptor {
  uint32_t kind = 0;
  uint32_t value = 0;
};

int32_t IconFileSpecInit(IconFileSpec* spec, uint32_t icon, uint16_t property);
void IconFileSpecFree(IconFileSpec* spec);
// The descriptor operations: the property from a kind-3 descriptor (else 6); a set from a descriptor (8006
// without one; kind 3 changes nothing); the kind (10 for argument 1, else 6); a fill (8004 without one).
uint32_t IconFileSpecPropertyFromDescriptor(const SpecDescriptor* d);
int32_t IconFileSpecSetFromDescriptor(IconFileSpec* spec, const SpecDescriptor* d);
uint32_t IconFileSpecDescriptorKind(int32_t argument);
int32_t IconFileSpecFillDescriptor(const IconFileSpec* spec, int32_t argument, SpecDescriptor* d);

// The icon's file name: the override variable when it holds a non-empty text, else the property
// evaluated; false when neither can be had.
bool IconFileSpecName(const IconFileSpec* spec, std::string* out);
// The evaluated property alone, cut to the buffer; empty when it cannot be evaluated.
int32_t IconFileSpecGetText(const IconFileSpec* spec, char* buffer, int32_t size);
// 1 when the file name (override first) is a URL of the schemes HTTP, FILE or RTSP.
int IconFileSpecIsUrl(const IconFileSpec* spec);
// A new local spec from the file name (override first), taken relative to the piece's folder; null for an
// empty name or one that does not parse.
FileSpec* IconFileSpecToFileSpec(const IconFileSpec* spec, int32_t flag);
// The evaluated property in its local form; always terminated.
int32_t IconFileSpecGetPath(const IconFileSpec* spec, char* buffer, int32_t size, int32_t flag);
// Stores the file spec's path as the property's new expression (a quoted literal); 8006 when it cannot be
// stored whole.
int32_t IconFileSpecSetFromSpec(IconFileSpec* spec, FileSpec* file);

// The text as a string literal that compiles back to the same text; false when it needs more than size
// bytes with the terminator.
bool QuotePathLiteral(const char* text, std::string* out, int32_t size);

// Fills the icon-file-spec entries of Modules().
void InstallIconFileSpecs();
