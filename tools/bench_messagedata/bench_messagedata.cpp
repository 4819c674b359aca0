// Prints how fast values are found in a message of 10,000 strings: the first lookup in a freshly received
// buffer (which scans and indexes), warm lookups through the name index, and the same warm lookups in a
// plain std::unordered_map as the floor. Run: bench_messagedata [entries] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "ipc/UMessageData.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed nanoseconds since start, read from the steady clock.
double NsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Copies each char into a char16_t, which is faithful only for ASCII, as are all names and values
// here.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

size_t g_sink = 0;  // keeps the compiler from dropping the lookups

// Average nanoseconds per ReadString over rounds × names lookups; adding each size to g_sink keeps
// the result in use.
double WarmMessage(TStreamStorage& d, const std::vector<std::u16string>& names, int rounds) {
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const auto& n : names) g_sink += d.ReadString(n).size();
  return NsSince(start) / (double(rounds) * names.size());
}

// Only finding the value, without copying it out: the index against the hash map, allocation aside.
double FindOnly(TStreamStorage& d, const std::vector<std::u16string>& names, int rounds) {
  // FindValue reports the value's size through its out parameter; a miss adds 0.
  const auto start = Clock::now();
  int64_t size = 0;
  for (int r = 0; r < rounds; ++r)
    for (const auto& n : names) g_sink += d.FindValue(n, size) ? size_t(size) : 0;
  return NsSince(start) / (double(rounds) * names.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;

  std::vector<std::string> names8;
  std::vector<std::u16string> names, values;
  for (int i = 0; i < count; ++i) {
    // The names are spread out of numeric order; 7919 and the prime 100003 share no factor, so
    // names stay distinct for up to 100003 entries. For example, i = 13 gives 102947 % 100003 =
    // 2944, so the name is "field_2944".
    names8.push_back("field_" + std::to_string(i * 7919 % 100003));
    names.push_back(Widen(names8.back()));
    values.push_back(Widen("value number " + std::to_string(i) + " of the message"));
  }

  // The build time includes creating the message as well as every WriteString.
  auto t = Clock::now();
  IMessageDataPtr built = CreateMessageData();
  for (int i = 0; i < count; ++i) built->GetData().WriteString(names[i], values[i]);
  const double buildNs = NsSince(t);

  TStreamStorage& b = built->GetData();
  // The bytes are copied, so the received message shares no buffer with the built one.
  const std::vector<uint8_t> bytes(b.Memory(), b.Memory() + b.Size());

  // A received message: the bytes loaded into a fresh message, nothing indexed yet.
  IMessageDataPtr received = CreateMessageData();
  t = Clock::now();
  // Loading is timed on its own, so the cold figure holds only the first lookup.
  received->GetData().LoadFromBytes(bytes.data(), bytes.size());
  const double loadNs = NsSince(t);
  t = Clock::now();
  // The last name written is looked up first.
  g_sink += received->GetData().ReadString(names.back()).size();
  const double coldNs = NsSince(t);
  // A wrong value ends the run with exit code 1 before anything is printed.
  if (received->GetData().ReadString(names.front()) != values.front()) return 1;

  const double warmBuilt = WarmMessage(b, names, rounds);
  const double warmReceived = WarmMessage(received->GetData(), names, rounds);

  // The floor is keyed by the narrow names, so its hashing works on std::string.
  std::unordered_map<std::string, std::u16string> floorMap;
  for (int i = 0; i < count; ++i) floorMap.emplace(names8[i], values[i]);
  t = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const auto& n : names8) {
      // Copying the value out matches the copy that ReadString returns, so the two warm figures
      // compare like with like.
      std::u16string v;
      auto it = floorMap.find(n);
      if (it != floorMap.end()) v = it->second;
      g_sink += v.size();
    }
  const double warmFloor = NsSince(t) / (double(rounds) * count);
  const double findBuilt = FindOnly(b, names, rounds);
  t = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const auto& n : names8) {
      auto it = floorMap.find(n);
      g_sink += it != floorMap.end() ? it->second.size() : 0;
    }
  const double findFloor = NsSince(t) / (double(rounds) * count);

  std::printf("entries: %d, buffer: %lld bytes, warm rounds: %d\n", count, (long long)b.Size(), rounds);
  std::printf("build by WriteString:                 %10.0f ns total, %7.1f ns per value\n", buildNs,
              buildNs / count);
  std::printf("load received bytes:                  %10.0f ns\n", loadNs);
  std::printf("cold first lookup of the last name:   %10.0f ns (scans and indexes all %d)\n", coldNs, count);
  std::printf("warm lookup, built message:           %7.1f ns per lookup\n", warmBuilt);
  std::printf("warm lookup, received message:        %7.1f ns per lookup\n", warmReceived);
  std::printf("warm lookup, unordered_map floor:     %7.1f ns per lookup\n", warmFloor);
  std::printf("ratio to floor: built %.2fx, received %.2fx\n", warmBuilt / warmFloor, warmReceived / warmFloor);
  std::printf("find only (no copy), message index:   %7.1f ns per lookup\n", findBuilt);
  std::printf("find only (no copy), unordered_map:   %7.1f ns per lookup\n", findFloor);
  std::printf("find-only ratio to floor: %.2fx\n", findBuilt / findFloor);
  std::printf("BENCH|message container, warm lookup (slower of built and received)|%.1f|%.1f|ns|ratio<=3\n",
              std::max(warmBuilt, warmReceived), warmFloor);
  // Exit code 2 if every lookup produced nothing, which would leave the timings meaningless.
  return g_sink == 0 ? 2 : 0;
}
