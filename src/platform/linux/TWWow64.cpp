/*
 * IsWow64 returns false here, and TWow64RedirectionOff's constructor and destructor are defaulted.
 */
#include "platform/TWWow64.h"

bool IsWow64() {
  return false;
}

TWow64RedirectionOff::TWow64RedirectionOff() = default;
TWow64RedirectionOff::~TWow64RedirectionOff() = default;
