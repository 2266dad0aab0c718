// The command child's own file writes, counted so that a kill lands at a
// point of the run's progress rather than at a moment of wall-clock time.
// The program's definitions of the file calls (open, write, rename, unlink...)
// stand in front of the C library's for the program and the libraries it
// loads; each counts one write point, then calls the library's function.
//
// Write points: every open for writing, rename, removal and truncation, and
// every data write into a file opened for writing, except that data written
// into game files counts once per 256 KiB (downloads write in blocks whose
// size depends on the network). Points that touch the install index, a
// folder's marker or its state file, or a temporary file of theirs, are
// also counted apart as "record points".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts counting in this process. The process ends itself with SIGKILL just
// before its `kill_at`-th write point (or, with `records_only`, its
// `kill_at`-th record point); 0 never kills.
void write_points_arm(uint64_t kill_at, int records_only);

// Points counted so far.
uint64_t write_points_all(void);
uint64_t write_points_records(void);

#ifdef __cplusplus
}
#endif
