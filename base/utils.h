// Small services shared across the runtime.
#pragma once
#include <cstdint>

// The checksum the run-state header keeps of a stored block, so that a stored run state can be recognised.
uint32_t WordChecksum(const void* data, uint32_t length);
