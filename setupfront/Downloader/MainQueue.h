#pragma once

#include <functional>

// Work for the GUI thread. With an application object the task is queued onto the GUI thread's
// event loop and runs there later; without one (a program that has no window) it runs at once
// on the calling thread.
//
// Safe to call from any thread.
void PostToMainQueue(std::function<void()> task);
