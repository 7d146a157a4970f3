// Menu responses: the piece's menus and one menu per Interaction.
//
// So far no menu is ever made.
#pragma once
#include <cstdint>

// Removes the menu entries of a menu response.
void EraseMenuOfIcon(uint32_t icon);
