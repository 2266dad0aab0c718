// The one road from any thread to the GTK thread for what the bridge hands
// to the page: answers and events wait in one queue, in the order they were
// posted, and a source on the default main context runs them. Never inline,
// not even on a thread that could take that context at that moment: GLib's
// invoke would then run the work on the posting thread.
#pragma once

#include <functional>
#include <string>

#include "app/dispatcher.h"

namespace bm {

// Runs `task` on the thread that iterates the default main context, after
// every task posted before it.
void post_to_gtk_thread(std::function<void()> task);

// As post_to_gtk_thread, but a task of the same `key` still waiting is
// dropped: only the newest of a kind that a newer one makes stale is run,
// in the newest one's place in the order.
void post_replacing(std::string key, std::function<void()> task);

// A responder callable once from any thread: it encodes the answer there and
// has `deliver` called with the answer's text on the GTK thread. Dropped
// without being called, it answers that the command ended without one.
Responder queued_responder(std::function<void(std::string text)> deliver);

inline constexpr char kNoAnswer[] = "the command ended without an answer";

}  // namespace bm
