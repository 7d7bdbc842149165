#pragma once
// Placeholder of the integer list: the full container replaces this file.
#include <cstdint>
#include <vector>

class TWIntegerList {
 public:
  void Add(std::int64_t Value) { Values.push_back(Value); }
  std::int64_t Count() const { return static_cast<std::int64_t>(Values.size()); }
  std::int64_t operator[](std::int64_t Index) const { return Values[static_cast<std::size_t>(Index)]; }

 private:
  std::vector<std::int64_t> Values;
};
