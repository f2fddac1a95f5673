#pragma once

#include <functional>

namespace torva {

// The one hop from any thread to the GTK main thread: answers from workers and native events go
// through here, so nothing but the main thread ever touches GTK or WebKit. On the main thread,
// while its loop runs, the work runs at once; from any other thread it waits for the loop, even
// when no loop is running yet or any more.
void run_on_main_thread(std::function<void()> work);

}  // namespace torva
