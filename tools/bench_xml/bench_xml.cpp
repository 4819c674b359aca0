// Prints how long folding a gateway answer into its JSON tree takes for wide and deep documents, by size,
// so that a change that makes member lookup scan all members (quadratic time) shows at once: the time per
// megabyte must stay flat as the answer grows.
//
// Run: bench_xml [largest number of children, default 64000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "providers/UXmlToJson.h"

namespace {

using Clock = std::chrono::steady_clock;

// One element with `children` distinct child elements, as in an answer that lists many numbers.
std::string Wide(int children) {
  std::string xml = "<?xml version='1.0'?><answer>";
  for (int i = 0; i < children; ++i) {
    const std::string n = std::to_string(i);
    xml += "<number" + n + ">49171" + n + "</number" + n + ">";
  }
  return xml + "</answer>";
}

// The same element repeated: one member that becomes an array.
std::string Repeated(int children) {
  std::string xml = "<answer>";
  for (int i = 0; i < children; ++i) xml += "<to>49171" + std::to_string(i) + "</to>";
  return xml + "</answer>";
}

std::string Deep(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<a>";
  xml += "1";
  for (int i = 0; i < depth; ++i) xml += "</a>";
  return xml;
}

double Measure(const char* what, const std::string& xml) {
  const auto start = Clock::now();
  const auto tree = XmlTextToJson(xml);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const double mb = static_cast<double>(xml.size()) / (1024.0 * 1024.0);
  std::printf("%-34s %9zu bytes %9.1f ms %8.1f ms/MB  %s\n", what, xml.size(), ms, ms / mb,
              tree ? "object" : "refused");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int most = argc > 1 ? std::atoi(argv[1]) : 64000;
  double widestMs = 0;
  size_t widestBytes = 0;
  for (int n = most / 8; n <= most; n *= 2) {
    const std::string wide = Wide(n);
    widestMs = Measure(("wide, " + std::to_string(n) + " distinct children").c_str(), wide);
    widestBytes = wide.size();
    Measure(("repeated, " + std::to_string(n) + " children").c_str(), Repeated(n));
  }
  Measure("deep, 256 levels (the limit)", Deep(static_cast<int>(kMaxXmlDepth)));
  Measure("deep, 40000 levels", Deep(40000));
  // For scripts/bench: the widest answer, which must stay well under a second.
  std::printf("BENCH|XML answer, %.1f MB wide|%.1f|-|ms|value<=1000\n", widestBytes / 1048576.0, widestMs);
  return 0;
}
