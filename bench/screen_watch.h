// Reads a rectangle of the X server's screen, for telling from the pixels
// themselves when a window has drawn something and when its picture settles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// A frame reduced to the mean colour of each 8 x 8 block (RGB bytes).
struct Thumbnail {
  double at_ms = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

class ScreenWatch {
 public:
  // The rectangle of this size in the middle of the default screen; false
  // without a display.
  bool open_centred(int width, int height);
  ~ScreenWatch();

  // Reads the rectangle now; the thumbnail's at_ms is left to the caller.
  Thumbnail grab();
  // True once the rectangle holds more than one colour: a mapped but empty
  // window and the bare screen are each a single colour.
  bool last_has_content() const;
  // Writes the last full frame as a binary PPM, for people to look at.
  void save_last(const std::string& path) const;
  // The rectangle's top left corner on the screen.
  int left() const;
  int top() const;

 private:
  struct State;
  State* s_ = nullptr;
};

// Share of blocks whose colour differs by more than a little (0..1), leaving
// out the blocks that `skip` marks (an empty mask skips none).
double difference(const Thumbnail& a, const Thumbnail& b, const std::vector<bool>& skip);
// Whether one block's colour differs by more than a little.
bool block_differs(const Thumbnail& a, const Thumbnail& b, size_t block);

}  // namespace bench
