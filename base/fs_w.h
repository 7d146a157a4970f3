// The file specs' uses of the platform that need more than one call: shell links read by a bounded parser,
// the network provider's list of mapped drives, and component-wise short and long names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The target path of a shell link's bytes (a local base path with its suffix, or a network share name with
// it), written into out (at most size - 1 bytes). 0, or 8006 when the bytes are no link, are cut short, or
// name no path. Every offset and length in the link is checked against size.
int32_t ParseShellLink(const uint8_t* data, size_t length, char* out, int32_t size);
// Reads the link file at path (at most 64 KB) and parses it; 8006 when it cannot be read or parsed.
int32_t ReadShellLinkTarget(const char* path, char* out, int32_t size);

// The connected network drives as (local name, remote name) pairs, read in batches through a 1600-byte
// buffer that grows when the provider asks for more. 0; 8 when the buffer cannot grow; any other failure of
// the provider gives its error and leaves the list as far as it was read.
int32_t ReadConnectedDrives(std::vector<std::pair<std::string, std::string>>* out);

// The maximum component length of the volume holding root ("X:\" or "\\server\share\"; null for the
// current drive); 0 when the volume cannot be asked.
uint32_t VolumeMaxComponentLength(const char* root);
