// Icon titles as expressions show them, and the reserved titles that an "@" reference may not name.
#pragma once
#include <cstdint>

// String-table entries of the reserved titles: "Untitled", "Calcs from Map", "DeletedIcon",
// "DeletedFunction", "DeletedVariable".
constexpr int kReservedTitleFirst = 1232;
constexpr int kReservedTitleCount = 5;
constexpr int kTitleDeletedIcon = 1234;
constexpr int kTitleDeletedFunction = 1235;
constexpr int kTitleDeletedVariable = 1236;

// Property of a response's compiled condition.
constexpr uint16_t kConditionProperty = 1011;

// The title into buffer (at most size - 1 bytes); gives its length.
int GetIconTitle(uint32_t icon, char* buffer, int size);
int IsReservedTitle(const char* text);
