/*
 * Asks the user before a very large image is admitted, and keeps the open gates as a stack: each
 * LargeImageGate remembers the gate open before it and restores it when destroyed, so gates must
 * end in reverse order.
 */
#include "LargeImage.h"

namespace mv {
namespace {
LargeImageGate* current = nullptr;
}  // namespace

std::string LargeImageQuestion(int width, int height) {
  return "Изображение очень большое (" + std::to_string(width) + " × " + std::to_string(height) + "). Загрузить?";
}

bool ConfirmLargeImage(Prompts& prompts, int width, int height) {
  // Non-positive sizes pass. The product is taken in 64 bits, so 50000 × 50000 = 2.5e9 cannot
  // overflow int.
  if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) <= kLargeImagePixels) return true;
  return prompts.ShowMessage(LargeImageQuestion(width, height), MessageIcon::Question, MessageButtons::YesNo) ==
         MessageResult::Yes;
}

LargeImageGate::LargeImageGate(Prompts& prompts) : prompts_(prompts), previous_(current) { current = this; }

LargeImageGate::~LargeImageGate() { current = previous_; }

bool LargeImageGate::Allows(int width, int height) {
  if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) <= kLargeImagePixels) return true;
  // Only the first oversized request asks; later ones reuse that answer.
  if (answer_ == Answer::NotAsked) answer_ = ConfirmLargeImage(prompts_, width, height) ? Answer::Yes : Answer::No;
  return answer_ == Answer::Yes;
}

LargeImageGate* CurrentLargeImageGate() { return current; }

}  // namespace mv
