/*
 * Copies a centred rectangle of the root window into memory shared with the X server and reduces
 * it to block averages that can be compared. open_centred must succeed before any other method is
 * used. grab overwrites the one shared image, and last_has_content and save_last read that same
 * image, so both describe the latest grab. The free functions work on thumbnails alone.
 */
#include "screen_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

constexpr int kBlock = 8;

}  // namespace

struct ScreenWatch::State {
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  int x = 0, y = 0, width = 0, height = 0;
};

bool ScreenWatch::open_centred(int width, int height) {
  s_ = new State{};
  s_->display = XOpenDisplay(nullptr);
  // A failed return leaves s_ set; the destructor's null checks cover a missing image or display.
  if (!s_->display || !XShmQueryExtension(s_->display)) return false;
  const int screen = DefaultScreen(s_->display);
  s_->x = (DisplayWidth(s_->display, screen) - width) / 2;
  s_->y = (DisplayHeight(s_->display, screen) - height) / 2;
  s_->width = width, s_->height = height;
  s_->image =
      XShmCreateImage(s_->display, DefaultVisual(s_->display, screen),
                      DefaultDepth(s_->display, screen), ZPixmap, nullptr, &s_->shm, width, height);
  if (!s_->image) return false;
  s_->shm.shmid = shmget(IPC_PRIVATE, s_->image->bytes_per_line * height, IPC_CREAT | 0600);
  s_->shm.shmaddr = s_->image->data = static_cast<char*>(shmat(s_->shm.shmid, nullptr, 0));
  s_->shm.readOnly = False;
  const bool attached = XShmAttach(s_->display, &s_->shm);
  // Waits until the server has handled the attach, so that the removal mark below cannot come
  // first.
  XSync(s_->display, False);
  shmctl(s_->shm.shmid, IPC_RMID, nullptr);  // gone once both sides detach
  return attached;
}

ScreenWatch::~ScreenWatch() {
  if (!s_) return;
  if (s_->image) {
    XShmDetach(s_->display, &s_->shm);
    shmdt(s_->shm.shmaddr);
    // The pixels lived in the segment just unmapped, so the image gives up the pointer before it
    // is destroyed.
    s_->image->data = nullptr;
    XDestroyImage(s_->image);
  }
  if (s_->display) XCloseDisplay(s_->display);
  delete s_;
}

Thumbnail ScreenWatch::grab() {
  Thumbnail t;
  XShmGetImage(s_->display, DefaultRootWindow(s_->display), s_->image, s_->x, s_->y, AllPlanes);
  // Rounds down: 1380 x 880 pixels give 172 x 110 blocks, and the last 4 columns are left out.
  t.width = s_->width / kBlock;
  t.height = s_->height / kBlock;
  t.rgb.assign(static_cast<size_t>(t.width) * t.height * 3, 0);
  const XImage* im = s_->image;
  for (int by = 0; by < t.height; ++by) {
    for (int bx = 0; bx < t.width; ++bx) {
      unsigned sum[3] = {0, 0, 0};
      for (int yy = 0; yy < kBlock; ++yy) {
        const auto* row = reinterpret_cast<const uint32_t*>(
            im->data + static_cast<size_t>(by * kBlock + yy) * im->bytes_per_line);
        for (int xx = 0; xx < kBlock; ++xx) {
          // Relies on 32-bit pixels with red in bits 16 to 23, green in 8 to 15 and blue lowest.
          const uint32_t p = row[bx * kBlock + xx];
          sum[0] += (p >> 16) & 0xff, sum[1] += (p >> 8) & 0xff, sum[2] += p & 0xff;
        }
      }
      uint8_t* out = &t.rgb[(static_cast<size_t>(by) * t.width + bx) * 3];
      // The mean is truncated: 32 pixels of 255 and 32 of 0 sum to 8160, giving 127.
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(sum[c] / (kBlock * kBlock));
    }
  }
  return t;
}

bool ScreenWatch::last_has_content() const {
  const XImage* im = s_->image;
  // The top left pixel is the reference; the mask drops the byte that carries no colour. Only
  // every second pixel of every second row is compared with it, a quarter of the frame.
  const uint32_t first = *reinterpret_cast<const uint32_t*>(im->data) & 0xffffff;
  for (int y = 0; y < s_->height; y += 2) {
    const auto* row = reinterpret_cast<const uint32_t*>(im->data + size_t(y) * im->bytes_per_line);
    for (int x = 0; x < s_->width; x += 2)
      if ((row[x] & 0xffffff) != first) return true;
  }
  return false;
}

void ScreenWatch::save_last(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", s_->width, s_->height);
  for (int y = 0; y < s_->height; ++y) {
    const auto* row =
        reinterpret_cast<const uint32_t*>(s_->image->data + size_t(y) * s_->image->bytes_per_line);
    for (int x = 0; x < s_->width; ++x) {
      const unsigned char px[3] = {static_cast<unsigned char>(row[x] >> 16),
                                   static_cast<unsigned char>(row[x] >> 8),
                                   static_cast<unsigned char>(row[x])};
      std::fwrite(px, 1, 3, f);
    }
  }
  std::fclose(f);
}

int ScreenWatch::left() const { return s_->x; }
int ScreenWatch::top() const { return s_->y; }

bool block_differs(const Thumbnail& a, const Thumbnail& b, size_t block) {
  for (size_t c = 0; c < 3; ++c)
    if (std::abs(int(a.rgb[block * 3 + c]) - int(b.rgb[block * 3 + c])) > 12) return true;
  return false;
}

double difference(const Thumbnail& a, const Thumbnail& b, const std::vector<bool>& skip) {
  // Thumbnails of unequal size, or empty ones, count as wholly different, which also keeps the
  // division below from a zero.
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 1;
  const size_t blocks = a.rgb.size() / 3;
  size_t differ = 0;
  for (size_t i = 0; i < blocks; ++i)
    if ((skip.empty() || !skip[i]) && block_differs(a, b, i)) ++differ;
  // Skipped blocks still count in the divisor: with 100 blocks, 20 of them skipped and 8 others
  // differing, the answer is 0.08.
  return double(differ) / double(blocks);
}

}  // namespace bench
