// The file calls of the command child, counted (write_points.h). No system
// header that declares these calls is included: with large-file or fortify
// settings such a header would rename or inline them.
#define _GNU_SOURCE
#include "write_points.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stddef.h>
#include <string.h>
#include <sys/types.h>

// Left incomplete: writev only hands the pointer on and never looks inside.
struct iovec;

// Linux x86-64 and arm64 values of the open flags used here.
#define WP_O_ACCMODE 03
#define WP_O_CREAT 0100
#define WP_O_TRUNC 01000
// Only the bit of O_TMPFILE that is not O_DIRECTORY, whose value differs between x86-64 and arm64.
#define WP_O_TMPFILE_DIR 020000000
#define WP_AT_FDCWD (-100)

enum { kUntracked = 0, kGameFile = 1, kRecordFile = 2 };
// Descriptors from 65536 up have no slot, so their writes and truncations make no points.
enum { kFdSlots = 1 << 16 };
#define WP_DATA_STEP (256u << 10)

// Stored last when arming, so a thread that sees it set also sees `kill_at` and `records_only`.
static atomic_int armed;
static uint64_t kill_at;
static int records_only;
static atomic_uint_fast64_t all_points;
static atomic_uint_fast64_t record_points;
static atomic_uint_fast64_t data_bytes;
// Indexed by descriptor: a write call carries no path, so the kind is remembered from the open.
static _Atomic unsigned char fd_kind[kFdSlots];

void write_points_arm(uint64_t at, int only_records) {
  kill_at = at;
  records_only = only_records;
  atomic_store(&armed, 1);
}

uint64_t write_points_all(void) { return atomic_load(&all_points); }
uint64_t write_points_records(void) { return atomic_load(&record_points); }

static int has_prefix(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

// The index, a marker, a state file, or a temporary file of one of them.
static int is_record_name(const char* path) {
  if (!path) return 0;
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  static const char* const kNames[] = {"installed.json", ".zrk-game.json", ".zrk-installed.json"};
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    if (strcmp(name, kNames[i]) == 0) return 1;
    // A temporary name is a dot, the full name and ".tmp-": ".installed.json.tmp-7" matches, and a
    // marker's own leading dot gives two dots.
    if (name[0] == '.' && has_prefix(name + 1, kNames[i]) &&
        has_prefix(name + 1 + strlen(kNames[i]), ".tmp-"))
      return 1;
  }
  return 0;
}

// One write point; the kill comes before the call it stands for.
static void point(int record) {
  if (!atomic_load(&armed)) return;
  uint64_t all = atomic_fetch_add(&all_points, 1) + 1;
  uint64_t rec = record ? atomic_fetch_add(&record_points, 1) + 1 : 0;
  // Each atomic add returns a different number, so only one call can match even with several
  // threads. A `kill_at` of 0 counts without killing, and also keeps the 0 that `rec` holds for
  // other files from matching.
  if (kill_at != 0 && (records_only ? rec == kill_at : all == kill_at)) raise(SIGKILL);
}

static void data_point(int fd, size_t n) {
  if (!atomic_load(&armed) || fd < 0 || fd >= kFdSlots) return;
  unsigned char kind = atomic_load(&fd_kind[fd]);
  if (kind == kRecordFile) {
    point(1);
  } else if (kind == kGameFile) {
    // The total runs over all game files, and a point falls on the first write and wherever it
    // crosses a multiple of 262144. From 200000, a write of 100000 reaches 300000, so the quotient
    // goes from 0 to 1 and makes a point; a write crossing several multiples still makes one.
    uint64_t before = atomic_fetch_add(&data_bytes, n);
    if (before / WP_DATA_STEP != (before + n) / WP_DATA_STEP || before == 0) point(0);
  }
}

static int writes_to(int flags) {
  return (flags & WP_O_ACCMODE) != 0 || (flags & (WP_O_CREAT | WP_O_TRUNC)) != 0;
}

static int opened(int fd, const char* path, int flags) {
  // A read-only open stores kUntracked too, replacing whatever kind the slot held. This happens
  // whether armed or not, so files opened before arming are known afterwards.
  if (fd >= 0 && fd < kFdSlots)
    atomic_store(&fd_kind[fd], !writes_to(flags)      ? kUntracked
                               : is_record_name(path) ? kRecordFile
                                                      : kGameFile);
  return fd;
}

// The C library's function `name`, found on first use.
#define NEXT(name, type)                \
  typedef __typeof__(type) name##_fn;   \
  static name##_fn next_##name;         \
  if (!next_##name) next_##name = (name##_fn)dlsym(RTLD_NEXT, #name)

static mode_t mode_arg(int flags, va_list ap) {
  // The caller passes a mode only with these flags; reading an argument that was not passed is
  // undefined.
  return (flags & (WP_O_CREAT | WP_O_TMPFILE_DIR)) ? (mode_t)va_arg(ap, int) : 0;
}

// All four forms of open go through openat: on 64-bit Linux they differ in nothing else.
static int counted_open(int dir, const char* path, int flags, mode_t mode) {
  // RTLD_NEXT looks past this object's own openat, which would otherwise be found and call itself
  // without end.
  NEXT(openat, int (*)(int, const char*, int, ...));
  // Counted before the call, so a kill here leaves a file that O_TRUNC would have emptied as it
  // was.
  if (writes_to(flags)) point(is_record_name(path));
  return opened(next_openat(dir, path, flags, mode), path, flags);
}

#define OPEN_WITH_MODE(dir, path, flags)          \
  va_list ap;                                     \
  va_start(ap, flags);                            \
  mode_t mode = mode_arg(flags, ap);              \
  va_end(ap);                                     \
  return counted_open(dir, path, flags, mode)

int open(const char* path, int flags, ...) { OPEN_WITH_MODE(WP_AT_FDCWD, path, flags); }
int open64(const char* path, int flags, ...) { OPEN_WITH_MODE(WP_AT_FDCWD, path, flags); }
int openat(int dir, const char* path, int flags, ...) { OPEN_WITH_MODE(dir, path, flags); }
int openat64(int dir, const char* path, int flags, ...) { OPEN_WITH_MODE(dir, path, flags); }

int close(int fd) {
  NEXT(close, int (*)(int));
  // Cleared before the close: afterwards another thread may be given the same number, and a late
  // clear would wipe its new kind.
  if (fd >= 0 && fd < kFdSlots) atomic_store(&fd_kind[fd], kUntracked);
  return next_close(fd);
}

ssize_t write(int fd, const void* data, size_t n) {
  NEXT(write, ssize_t (*)(int, const void*, size_t));
  data_point(fd, n);
  return next_write(fd, data, n);
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t at) {
  NEXT(pwrite, ssize_t (*)(int, const void*, size_t, off_t));
  data_point(fd, n);
  return next_pwrite(fd, data, n, at);
}

ssize_t pwrite64(int fd, const void* data, size_t n, off_t at) {
  NEXT(pwrite64, ssize_t (*)(int, const void*, size_t, off_t));
  data_point(fd, n);
  return next_pwrite64(fd, data, n, at);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  NEXT(writev, ssize_t (*)(int, const struct iovec*, int));
  // The sizes sit in the incomplete struct, so game data advances by 1 byte whatever the length; a
  // record file gets its point regardless.
  data_point(fd, 1);
  return next_writev(fd, parts, count);
}

int ftruncate(int fd, off_t length) {
  NEXT(ftruncate, int (*)(int, off_t));
  // Unlike data writes, every truncation of a tracked file is a point, with no step to cross.
  if (fd >= 0 && fd < kFdSlots && atomic_load(&fd_kind[fd]) != kUntracked)
    point(atomic_load(&fd_kind[fd]) == kRecordFile);
  return next_ftruncate(fd, length);
}

int rename(const char* from, const char* to) {
  NEXT(rename, int (*)(const char*, const char*));
  // Either name is enough, so moving a temporary file onto a marker counts as a record point.
  point(is_record_name(from) || is_record_name(to));
  return next_rename(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  NEXT(renameat, int (*)(int, const char*, int, const char*));
  point(is_record_name(from) || is_record_name(to));
  return next_renameat(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  NEXT(renameat2, int (*)(int, const char*, int, const char*, unsigned));
  point(is_record_name(from) || is_record_name(to));
  return next_renameat2(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
  NEXT(unlink, int (*)(const char*));
  point(is_record_name(path));
  return next_unlink(path);
}

int unlinkat(int dir, const char* path, int flags) {
  NEXT(unlinkat, int (*)(int, const char*, int));
  // Only the last path component is compared, so `dir` does not matter.
  point(is_record_name(path));
  return next_unlinkat(dir, path, flags);
}

int rmdir(const char* path) {
  NEXT(rmdir, int (*)(const char*));
  // Directories are never records, so this adds to the overall count alone.
  point(0);
  return next_rmdir(path);
}

int remove(const char* path) {
  NEXT(remove, int (*)(const char*));
  point(is_record_name(path));
  return next_remove(path);
}
