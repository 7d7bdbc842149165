#pragma once
// The drive-map painter. This holds what the engine needs from it so far; the
// drawing itself lives beside it.

class TPainter {
 public:
  TPainter() = default;
  virtual ~TPainter() = default;
};
