/*
 * Reads and changes the calling thread's CAP_DAC_READ_SEARCH capability through the raw capget and
 * capset system calls. Privileges() hands out one process-wide object, or the replacement last
 * given to SetPrivileges.
 */
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/IPrivileges.h"

namespace {

constexpr int BackupCapability = CAP_DAC_READ_SEARCH;

struct TCaps {
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3]{};
};

// The calling thread's capability sets (pid 0 is the calling thread).
bool ReadCaps(TCaps& Caps) {
  return ::syscall(SYS_capget, &Caps.Header, Caps.Data) == 0;
}

// The capability number picks the 32-bit word (number / 32) and the bit within it (number % 32);
// CAP_DAC_READ_SEARCH, 2, gives word 0, mask 4.
constexpr unsigned Word = BackupCapability / 32;
constexpr __u32 Mask = 1u << (BackupCapability % 32);

class TLinuxPrivileges : public IPrivileges {
 public:
  bool HasBackupPrivilege() override {
    if (::geteuid() == 0) return true;
    TCaps Caps;
    return ReadCaps(Caps) && (Caps.Data[Word].permitted & Mask);
  }
  bool AdjustBackupPrivilege(bool Enable, bool* WasEnabled) override {
    TCaps Caps;
    if (!ReadCaps(Caps)) return false;
    const bool Was = (Caps.Data[Word].effective & Mask) != 0;
    if (WasEnabled) *WasEnabled = Was;
    if (Was == Enable) return true;
    if (Enable && !(Caps.Data[Word].permitted & Mask)) return false;  // not ours to enable
    if (Enable)
      Caps.Data[Word].effective |= Mask;
    else
      Caps.Data[Word].effective &= ~Mask;
    Caps.Header.pid = 0;
    return ::syscall(SYS_capset, &Caps.Header, Caps.Data) == 0;
  }
};

std::atomic<IPrivileges*> Replaced{nullptr};

}  // namespace

// The built-in object is made on first use; a non-null replacement, loaded atomically, is returned
// instead on every call.
IPrivileges& Privileges() {
  static TLinuxPrivileges System;
  IPrivileges* Other = Replaced.load();
  return Other ? *Other : System;
}

void SetPrivileges(IPrivileges* Replacement) {
  Replaced.store(Replacement);
}
