// The XML answer reader: any answer text either is refused or folds into a tree whose JSON text reads back
// as the same tree, and the providers' member readers work on it.
#include <cstdint>
#include <string>

#include "providers/UXmlToJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::unique_ptr<nlohmann::json> tree = XmlTextToJson(text);
  const std::string json = XmlTextToJsonText(text);
  if (!tree) {
    if (!json.empty()) __builtin_trap();
    return 0;
  }
  const nlohmann::json back = nlohmann::json::parse(json, nullptr, false);
  if (back.is_discarded() || back != *tree) __builtin_trap();
  // What the providers read from an answer.
  for (const char* name : {"result", "description", "Code", "errcode", "errmsg", "string", "#text", "error"}) {
    (void)JsonStr(tree.get(), name);
    if (const nlohmann::json* obj = JsonObj(tree.get(), name)) (void)JsonStr(obj, "code");
  }
  return 0;
}
