// What screen readers and other assistive tools learn about a window: its name and its role. The system's
// own description of the window (its standard accessible object, which knows an edit field's value, a
// button's state, where the window is) is kept; only the name and the role are ours. The windows of this
// layer answer the tools' question (WM_GETOBJECT) themselves; a system control, such as an edit field whose
// label is one of our HTML labels, gets its name through SetAccessibleName.
#pragma once

#include <windows.h>

#include <string>

namespace widgets {

// Answers WM_GETOBJECT for the window's client object with the standard object, named name (empty: the
// standard name, the window text) and of role (0: the standard role, else a ROLE_SYSTEM_ value). False
// when the message asks for another object or the object cannot be made: then the default handling runs.
bool AnswerGetObject(HWND wnd, WPARAM wParam, LPARAM lParam, const std::wstring& name, long role, LRESULT& result);

// Gives a system control a name for assistive tools (an edit field the name of its label). Needs the
// common controls loaded (InitCommonControls6); false when the control could not be given it.
bool SetAccessibleName(HWND control, const std::wstring& name);

}  // namespace widgets
