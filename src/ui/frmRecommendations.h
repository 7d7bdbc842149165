#pragma once
// A fixed page of advice on how often to run each job.

#include "ui/TWunit_Banner.h"

class Tfrm_Recommendations : public TWBannerDialog {
  Q_OBJECT

 public:
  explicit Tfrm_Recommendations(QWidget* Parent = nullptr);
};

// The window while its modal run lasts (the slot of ShowModalForm); none otherwise.
extern Tfrm_Recommendations* frm_Recommendations;
