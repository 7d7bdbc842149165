#pragma once
// The map raster as a PNG file (8-bit RGB), and back.

#include <string>

#include "map/TMapImage.h"

// False, with the reason in Error when given, if the file cannot be written.
bool SaveMapPng(const TMapImage& Image, const std::string& Path, std::string* Error = nullptr);
// Reads any PNG that libpng understands; alpha is dropped.
bool LoadMapPng(const std::string& Path, TMapImage& Image, std::string* Error = nullptr);
