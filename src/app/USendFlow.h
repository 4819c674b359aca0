// The greyed pictures of the window that cover it while the gateway works and after it accepted the
// message. The number and text normalisation lives in UNormalise.h, which has no window code.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/UNormalise.h"

// (C - grey) * amount / 255, rounded to the nearest integer with halves to the even neighbour.
int DesaturateTerm(int difference, int amount);

// Every pixel of a 24-bit BGR buffer almost grey: grey = (77 R + 150 G + 28 B) / 256, and each channel
// keeps amount/255 of its distance from grey.
void DesaturatePixels(uint8_t* bgr, size_t pixelCount, int amount);

// A 24-bit top-down DIB section of the window's size with the window painted into it by PrintWindow
// (flag PW_CLIENTONLY when clientOnly). Null when PrintWindow is missing or fails.
HBITMAP CaptureWindow(HWND window, bool clientOnly);

// Desaturates a 24-bit DIB section made by CaptureWindow.
void Desaturate(HBITMAP dib, int amount);
