// The program's screen cursor: a cursor number that every window of the program shows while it is set,
// and the animated busy cursor the program carries in its own resources.
//
// Cursor numbers are signed 16-bit; 0 is the default cursor (each window's own class cursor). The four
// animated cursors are registered on first use under -4997 .. -4994 and -4995 is the busy cursor. Windows
// follow the screen cursor by handing WM_SETCURSOR to HandleScreenCursorMessage.
// User-interface thread only.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int16_t crDefault = 0;
constexpr int16_t crBusy = -4995;

// Registers the four animated cursors if they are not registered yet, then shows the busy cursor.
void ShowBusyCursor();
// Registers the four animated cursors if they are not registered yet, then shows the default cursor.
void HideBusyCursor();

// The cursor table: a registered handle per number (nullptr when none), and the current screen cursor.
void RegisterScreenCursor(int16_t number, HCURSOR cursor);
HCURSOR ScreenCursorHandle(int16_t number);
int16_t ScreenCursor();
void SetScreenCursor(int16_t number);

// For a window procedure's WM_SETCURSOR over the client area: sets the screen cursor and answers true
// while one other than the default is shown; answers false to leave the message to DefWindowProc.
bool HandleScreenCursorMessage(WPARAM wParam, LPARAM lParam);

// Tests only: forgets the registration and the table, so the next call registers again.
void ForgetBusyCursorsForTests();
