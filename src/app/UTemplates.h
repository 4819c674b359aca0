// The template menu of the compose window's "&Vorlage" button. Templates are plain text files in the
// suite's data folder ("SMS Setup\Templates\"); the menu is rebuilt each time it opens, so files the user
// adds or removes in that folder show at once. The program never writes a template: the last entry opens
// the folder in the shell, which is where templates are made and edited.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "widgets/UOxPopupMenu.h"

// Tag of the entry that opens the templates folder.
constexpr int kOpenTemplatesFolderTag = -2;

// data folder + "SMS Setup\Templates\", or empty when there is no data folder.
std::string TemplatesFolder(const std::string& dbPath);

// "C:\x\Gruss.kurz.txt" -> "Gruss.kurz": the file name without its folder and its last extension.
std::string TemplateCaption(const std::string& path);

// A template file's content as the message field shows it: UTF-16, UTF-8 or Windows-1252 by the bytes
// (see DecodeUserText), line breaks as CR LF, without a break at the end, NUL characters left out.
std::u16string TemplateFileText(const std::string& bytes);

// The menu's before-popup action: replaces all items with one per file directly in the templates folder
// (sorted by path without regard to case, tag = index in templateFiles), a separator and the entry that
// opens the folder. Without a data folder the menu is left empty, so it does not open.
void BuildTemplateMenu(widgets::ToxPopupMenu& menu, std::vector<std::string>& templateFiles,
                       const std::function<void(widgets::TOxMenuItem&)>& templateChosen);

// The entries' click action: a template replaces the message field's whole text; the folder entry opens
// the templates folder in the shell without waiting for it. A template that has gone meanwhile leaves the
// text as it is; one that exists but cannot be read raises an Exception whose text names the file and the
// reason.
void TemplateChosen(const widgets::TOxMenuItem& item, const std::vector<std::string>& templateFiles,
                    HWND messageField);

// Opens the menu with its top-left corner at the button's bottom-left corner, when the button is enabled
// and visible.
void ShowTemplateMenu(widgets::ToxPopupMenu& menu, HWND button);
