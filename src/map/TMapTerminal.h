#pragma once
// The map in a terminal: one character cell per block, two block rows per
// line in 24-bit colour (upper half block: foreground the upper row,
// background the lower), or one line per block row of plain characters when
// colour is not wanted.

#include <cstdint>
#include <cstdio>
#include <string>

#include "map/TMapImage.h"
#include "settings/TWunit_OptionsInterface.h"

// Colour of the block in Row and Column, taken from its middle.
TColor BlockColor(const TMapImage& Image, std::int32_t BlockSize, std::int32_t Row, std::int32_t Column);

// The character of a state colour in the plain map: '.' free, '#' files,
// 'D' folders, 'F' fragmented, '*' moved, 'L' locked, 'M' MFT; '?' otherwise.
char PlainMapChar(TColor Color, const TMapColors& Palette);

std::string RenderMapColor(const TMapImage& Image, std::int32_t BlockSize);
std::string RenderMapPlain(const TMapImage& Image, std::int32_t BlockSize, const TMapColors& Palette);
// One line naming the seven states, with swatches or with their characters;
// without the MFT's state when the volume has none.
std::string RenderMapLegend(bool Color, const TMapColors& Palette, bool WithMft = true);

// Colour only for a terminal, and never when NO_COLOR is set to a non-empty value.
bool MapColorWanted(int Fd);
// The map and its legend, in colour or plain as the output asks.
void WriteMapToTerminal(const TMapImage& Image, std::int32_t BlockSize, std::FILE* Out, bool WithMft = true);
