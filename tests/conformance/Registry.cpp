/*
 * Keeps back-end factories in a map created on first use, so registrations from static
 * initialisers in other files work in any order. Registering a name twice keeps the later factory,
 * names come back sorted, and an unknown name throws.
 */
#include <map>
#include <stdexcept>

#include "conformance/TConformanceBackend.h"

namespace {
std::map<std::string, TBackendFactory>& Factories() {
  static std::map<std::string, TBackendFactory> Map;
  return Map;
}
}  // namespace

bool RegisterConformanceBackend(const std::string& Name, TBackendFactory Factory) {
  Factories()[Name] = std::move(Factory);
  return true;
}

std::vector<std::string> ConformanceBackendNames() {
  std::vector<std::string> Names;
  for (const auto& [Name, Factory] : Factories()) Names.push_back(Name);
  return Names;
}

TConformanceVolume MakeConformanceVolume(const std::string& Name) {
  auto It = Factories().find(Name);
  if (It == Factories().end()) throw std::invalid_argument("no back end " + Name);
  return It->second();
}
