// Asking before a very large image is added to the board.
//
// A loader sizes the new node through the services table before it decodes
// a single pixel; while a LargeImageGate is open, a size above
// kLargeImagePixels is first put to the user, and on "Нет" the node is not
// sized, so the loader fails before it has allocated anything. Core code:
// the question goes through the UI seam.
#pragma once

#include <cstdint>
#include <string>

#include "Prompts.h"

namespace mv {

/// Images above this many pixels are only added when the user agrees.
constexpr std::uint64_t kLargeImagePixels = 100'000'000;

/// The question for an image of width x height.
std::string LargeImageQuestion(int width, int height);

/// true when an image of width x height may be added: at most
/// kLargeImagePixels, or the user answered "Да" to LargeImageQuestion.
bool ConfirmLargeImage(Prompts& prompts, int width, int height);

/// Open for its lifetime: every node size set through the services table
/// (SetImage, SetImageWidth, SetImageHeight) is checked with
/// ConfirmLargeImage, the user being asked once per gate.
class LargeImageGate {
 public:
  explicit LargeImageGate(Prompts& prompts);
  ~LargeImageGate();
  LargeImageGate(const LargeImageGate&) = delete;
  LargeImageGate& operator=(const LargeImageGate&) = delete;

  /// Whether a node of width x height may be made (asks at most once).
  bool Allows(int width, int height);
  /// The user answered "Нет".
  bool Declined() const { return answer_ == Answer::No; }

 private:
  enum class Answer { NotAsked, Yes, No };
  Prompts& prompts_;
  Answer answer_ = Answer::NotAsked;
  LargeImageGate* previous_;
};

/// The gate open now, or null.
LargeImageGate* CurrentLargeImageGate();

}  // namespace mv
