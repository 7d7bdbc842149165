#pragma once
// Whether a volume may be written: the answer of a back end before its first
// move. The image and device back ends check who else uses the volume when
// they open it, and the volume's own consistency before the first move; a
// front end asks early so that it can refuse a moving job with a clear message
// instead of letting every move fail.

#include <string>

enum class TMoveRefusal {
  None,         // moves may go ahead
  Busy,         // another job of ours holds the volume
  InUse,        // mounted, attached to a loop device, held by a device mapper, or open for writing elsewhere
  ReadOnly,     // the image or device can only be read
  Damaged,      // the volume is not consistent: a checker must repair it first
  WriteFailed,  // a write to the volume failed: moves stopped, the volume is as the last good commit left it
};

struct TMoveCheck {
  TMoveRefusal Refusal = TMoveRefusal::None;
  std::string Message;  // what is wrong, for the user; empty when nothing is
  bool Ok() const { return Refusal == TMoveRefusal::None; }
};

class IVolumeCheck {
 public:
  virtual ~IVolumeCheck() = default;
  // Checks the volume once (later calls give the same answer) and, when it is
  // sound, repairs what an interrupted move of ours may have left behind. Moves
  // are refused unless this answers None; MoveFile runs it on its own when no
  // one asked before.
  virtual TMoveCheck CheckBeforeMoves() = 0;
  // Puts every move answered so far on the disk (a back end that commits its
  // moves in batches) and says whether all of them got there. After a failed
  // write the volume stays as its last good commit left it, the back end's
  // answers show it so, and further moves are refused.
  virtual TMoveCheck CommitMoves() { return {}; }
};
