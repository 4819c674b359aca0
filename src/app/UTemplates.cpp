#include "app/UTemplates.h"

#include <algorithm>

#include "request/UShellLaunch.h"
#include "settings/USettings.h"
#include "util/UDIFileFinder.h"
#include "util/UFileUtils.h"
#include "util/UTextCoding.h"
#include "util/Ustrutils.h"
#include "widgets/UWinControl.h"

std::u16string TemplateFileText(const std::string& bytes) {
  // Line by line, as the field shows it: every kind of line break becomes CR LF, and a break at the very
  // end (most editors write one) is dropped.
  std::u16string out = LineBreaksToCrLf(DecodeUserText(bytes));
  // A NUL would end the text where the field takes it over: it carries nothing in a message and goes.
  out.erase(std::remove(out.begin(), out.end(), u'\0'), out.end());
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, u"\r\n") == 0) out.resize(out.size() - 2);
  return out;
}

std::string TemplatesFolder(const std::string& dbPath) {
  if (dbPath.empty()) return std::string();
  return dbPath + "SMS Setup\\Templates\\";
}

std::string TemplateCaption(const std::string& path) {
  const size_t slash = path.find_last_of("\\/:");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

void BuildTemplateMenu(widgets::ToxPopupMenu& menu, std::vector<std::string>& templateFiles,
                       const std::function<void(widgets::TOxMenuItem&)>& templateChosen) {
  menu.Clear();
  const std::string folder = TemplatesFolder(ReadIPCValue("DBPATH"));
  if (folder.empty()) return;
  ForceDirectories(folder);

  templateFiles.clear();
  TDIFileFinder finder;
  finder.SetSearchFolder(folder);
  finder.Recurse = false;
  finder.FileFilter = true;
  finder.FolderFilter = false;
  while (finder.FindNext()) templateFiles.push_back(finder.FoundPath());
  // By the user's locale, without regard to case: "A.txt" before "b.txt".
  std::stable_sort(templateFiles.begin(), templateFiles.end(), [](const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), static_cast<int>(a.size()), b.c_str(),
                          static_cast<int>(b.size())) == CSTR_LESS_THAN;
  });

  for (size_t i = 0; i < templateFiles.size(); ++i)
    menu.Add(TemplateCaption(templateFiles[i]), static_cast<int>(i), nullptr, templateChosen);
  if (menu.Count() > 0) menu.Add("-", 0, nullptr, nullptr);
  menu.Add("Vorlagen Verzechnis öffnen", kOpenTemplatesFolderTag, nullptr, templateChosen);
}

void TemplateChosen(const widgets::TOxMenuItem& item, const std::vector<std::string>& templateFiles,
                    HWND messageField) {
  if (item.Tag >= 0) {
    if (static_cast<size_t>(item.Tag) >= templateFiles.size()) return;
    const std::string& path = templateFiles[static_cast<size_t>(item.Tag)];
    if (!FileExists(path)) return;  // removed since the menu was built: keep what was typed
    TMemoryStream bytes;
    try {
      LoadStreamFromFile(bytes, path);
    } catch (const std::exception& e) {
      // Still locked or unreadable after the retries: say which template and why.
      throw Exception(FileErrorNotice("Die Vorlage konnte nicht gelesen werden.", path, e));
    }
    // Current editors save UTF-8, older ones Windows-1252: the bytes tell which.
    widgets::SetWindowTextUnicode(messageField, TemplateFileText(std::string(bytes.begin(), bytes.end())));
    return;
  }
  if (item.Tag == kOpenTemplatesFolderTag) {
    const std::string folder = TemplatesFolder(ReadIPCValue("DBPATH"));
    if (folder.empty()) return;
    ForceDirectories(folder);
    // Without the trailing backslash: inside the quotes it would read as an escaped quote to programs
    // that split their command line.
    ShellVerb("explore", "\"" + RemoveTrailingBackslash(folder) + "\"");
  }
}

void ShowTemplateMenu(widgets::ToxPopupMenu& menu, HWND button) {
  if (!button || !IsWindowVisible(button) || !IsWindowEnabled(button)) return;
  RECT r;
  GetWindowRect(button, &r);
  menu.Popup(r.left, r.bottom, button);
}
