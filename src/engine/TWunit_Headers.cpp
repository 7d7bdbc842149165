/*
 * Sets up the shared free-run size classes and builds, frees and measures extent chains. MakeChain
 * allocates one node per extent and then a terminator whose Lcn is -1, FreeChain deletes the nodes
 * along Next, and ChainLength walks to the terminator to read its Vcn.
 */
#include "engine/TWunit_Headers.h"

TFreeRunHints FreeRunClasses{};

void BuildFreeRunClasses() {
  std::int64_t Size = 1;
  for (auto& Hint : FreeRunClasses) {
    Hint.StartLcn = -1;
    Hint.ClassSize = Size;
    Size *= 10;
  }
}

TExtentNode* MakeChain(const std::vector<std::pair<std::int64_t, std::int64_t>>& Extents, std::int64_t EndVcn,
                       TFileEntry* Owner) {
  if (Extents.empty()) return nullptr;
  TExtentNode* First = nullptr;
  TExtentNode* Last = nullptr;
  auto Link = [&](std::int64_t Lcn, std::int64_t Vcn) {
    auto* Node = new TExtentNode{Lcn, Vcn, Owner, Last, nullptr};
    if (Last)
      Last->Next = Node;
    else
      First = Node;
    Last = Node;
  };
  for (const auto& [Lcn, Vcn] : Extents) Link(Lcn, Vcn);
  // The terminator comes last, so a chain built from N extents holds N + 1 nodes.
  Link(-1, EndVcn);
  return First;
}

void FreeChain(TExtentNode* First) {
  while (First) {
    TExtentNode* Next = First->Next;
    delete First;
    First = Next;
  }
}

std::uint32_t ChainLength(const TExtentNode* First) {
  if (!First) return 0;
  while (First->Next) First = First->Next;
  return static_cast<std::uint32_t>(First->Vcn);
}
