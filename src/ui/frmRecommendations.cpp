/*
 * Builds a fixed two-by-two grid of advice blocks inside the banner dialog's Body layout, one
 * block per entry of the Advice table. MakeBlock turns an entry into a vertical block: a bold job
 * name, a suggestion line and, only when Warning is set, an alert picture beside grey warning
 * text. The constructor places each block at its entry's Row and Column, and every widget's object
 * name is built from the entry's Name stem.
 */
#include "ui/frmRecommendations.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "ui/TWunit_Controls.h"
#include "widgets/TWunit_ClearTypeLabel.h"

// Starts null; nothing in this file assigns it.
Tfrm_Recommendations* frm_Recommendations = nullptr;

namespace {

// The grey of the warnings, 0x747474 as a Windows colour value.
constexpr std::uint32_t WarningGrey = 0x747474;

// One advice entry: the texts of one block and its cell in the grid.
struct TAdvice {
  const char* Name;  // object-name stem: lblDefrag, lblDefragSuggestion, lblDefragWarning, imgDefragWarning
  const char* Job;
  const char* Suggestion;
  const char* Warning;  // none: nullptr
  // The four entries fill cells (0,0), (1,0), (0,1) and (1,1), each once.
  int Row, Column;
};

constexpr TAdvice Advice[] = {
    {"Defrag", "Defrag", "Suggestion: Each week", nullptr, 0, 0},
    {"FastDefrag", "Fast Defrag", "Suggestion: Each three days", "May not defrag some files", 1, 0},
    {"Optimize", "Optimize", "Suggestion: Each month", "May need a long time", 0, 1},
    {"FastOptimize", "Fast Optimize", "Suggestion: Each two weeks", "May not defrag some files", 1, 1},
};

// Joins prefix, stem and role: "img", stem "FastDefrag" and "Warning" give "imgFastDefragWarning",
// while an empty role gives "lblFastDefrag".
QByteArray NameOf(const char* Kind, const TAdvice& Item, const char* Role) {
  return QByteArray(Kind) + Item.Name + Role;
}

QVBoxLayout* MakeBlock(QWidget* Owner, const TAdvice& Item) {
  auto* Block = new QVBoxLayout;
  Block->setSpacing(2);
  auto* Job = Make<TWClearTypeLabel>(Owner, NameOf("lbl", Item, "").constData(), Item.Job);
  SetBold(Job);
  Block->addWidget(Job);
  Block->addWidget(
      Make<TWClearTypeLabel>(Owner, NameOf("lbl", Item, "Suggestion").constData(), Item.Suggestion));
  // Defrag has no warning, so its block holds only the two labels.
  if (Item.Warning != nullptr) {
    auto* Line = new QHBoxLayout;
    Line->setSpacing(4);
    auto* Alert = Make<QLabel>(Owner, NameOf("img", Item, "Warning").constData());
    Alert->setFixedSize(16, 16);
    Alert->setPixmap(Picture("alert.png"));
    auto* Warning = Make<TWClearTypeLabel>(Owner, NameOf("lbl", Item, "Warning").constData(), Item.Warning);
    SetTextColor(Warning, WinColor(WarningGrey));
    Line->addWidget(Alert);
    // Stretch factor 1 gives the warning text all the width left beside the fixed 16x16 icon.
    Line->addWidget(Warning, 1);
    Block->addLayout(Line);
  }
  // The trailing stretch keeps a short block at the top of its cell when the block beside it in
  // the same row is taller, as with Defrag's two lines next to Optimize's three.
  Block->addStretch(1);
  return Block;
}

}  // namespace

Tfrm_Recommendations::Tfrm_Recommendations(QWidget* Parent)
    : TWBannerDialog("Recommendations", {406, 276}, {"imgRecommendations", "lblCaption", "lblTitle"},
                     "recommendations.png", "Recommendations for", "Defrag and Optimize", Parent) {
  setObjectName("frm_Recommendations");
  auto* Blocks = new QGridLayout;
  Blocks->setHorizontalSpacing(24);
  Blocks->setVerticalSpacing(16);
  for (const TAdvice& Item : Advice) Blocks->addLayout(MakeBlock(this, Item), Item.Row, Item.Column);
  Body->addLayout(Blocks);
  // Pushes the grid to the top of Body.
  Body->addStretch(1);
}
